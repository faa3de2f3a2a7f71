#include "memory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdlib>

namespace fk
{

namespace
{

// Blocks of 2 MiB and more are mapped from the kernel directly, aligned to
// 2 MiB and offered for huge pages: FIGURE
constexpr std::size_t huge = std::size_t(2) << 20;

std::size_t in_use = 0; // bytes of all live blocks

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

// A zeroed block of `len` bytes (a multiple of 2 MiB) at a 2 MiB boundary:
// one huge page more is mapped, and what lies outside the aligned block is
// returned at once.
void* map_aligned(std::size_t len)
{
    void* m = mmap(nullptr, len + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    const auto a = reinterpret_cast<std::uintptr_t>(m), b = (a + huge - 1) / huge * huge;
    if (b > a)
        munmap(m, b - a);
    if (b + len < a + len + huge)
        munmap(reinterpret_cast<void*>(b + len), a + huge - b);
    void* p = reinterpret_cast<void*>(b);
#ifdef MADV_HUGEPAGE
    madvise(p, len, MADV_HUGEPAGE);
#endif
    return p;
}

} // namespace

void* zeroed_alloc(std::size_t bytes)
{
    static const std::size_t limit = machine_memory(); // read once, at the first block
    if (bytes > limit || in_use > limit - bytes)
        return nullptr;
    void* p = bytes < huge ? std::calloc(1, bytes) : map_aligned(mapped_size(bytes));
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
