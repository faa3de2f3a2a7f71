/*
 * Hands out zero-filled memory and takes it back, through calloc below 2 MiB and through aligned
 * anonymous mappings from there up. A running byte total, raised by each successful allocation and
 * lowered by each release, refuses requests beyond RAM plus swap. Release picks its route by size,
 * so it must be given the size that was allocated.
 */
#include "array.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdlib>

namespace fk
{

namespace
{

constexpr std::size_t huge = std::size_t(2) << 20;
std::size_t in_use = 0; // bytes of all live buffers

// Physical memory and swap of the machine.
std::size_t machine_memory()
{
    struct sysinfo si
    {
    };
    if (sysinfo(&si) != 0)
        return static_cast<std::size_t>(-1);
    return (static_cast<std::size_t>(si.totalram) + si.totalswap) * si.mem_unit;
}

std::size_t mapped_size(std::size_t bytes) { return (bytes + huge - 1) / huge * huge; }

} // namespace

void* zeroed_alloc(std::size_t bytes)
{
    static const std::size_t limit = machine_memory();
    // Testing bytes first keeps the unsigned limit - bytes from wrapping around.
    if (bytes > limit || in_use > limit - bytes)
        return nullptr;
    void* p;
    if (bytes < huge)
        p = std::calloc(1, bytes);
    else
    {
        // map one huge page more, then trim to a 2 MiB aligned block
        const std::size_t len = mapped_size(bytes);
        void* m = mmap(nullptr, len + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            return nullptr;
        // With m 4 KiB past a 2 MiB boundary, b lies 2 MiB - 4 KiB further on: that much is cut in
        // front and 4 KiB behind.
        const auto a = reinterpret_cast<std::uintptr_t>(m), b = (a + huge - 1) / huge * huge;
        if (b > a)
            munmap(m, b - a);
        if (b + len < a + len + huge)
            munmap(reinterpret_cast<void*>(b + len), a + huge - b);
        p = reinterpret_cast<void*>(b);
#ifdef MADV_HUGEPAGE
        madvise(p, len, MADV_HUGEPAGE);
#endif
    }
    if (p)
        in_use += bytes;
    return p;
}

void zeroed_free(void* p, std::size_t bytes)
{
    if (!p)
        return;
    in_use -= bytes;
    if (bytes < huge)
        std::free(p);
    else
        munmap(p, mapped_size(bytes));
}

} // namespace fk
