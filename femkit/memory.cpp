#include "memory.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <cstdlib>

namespace fk
{

namespace
{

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

// Blocks of this size and more are mapped from the kernel directly: their
// pages come zeroed, are taken only when first touched and go back to the
// system when the block is freed, whatever the C library's allocator has
// been set to (the MPI library under the multigrid preconditioner turns its
// mapping of large blocks off, and freed temporaries then stayed in the
// process: 100 bytes per node more at the peak of a darcy2d run).
constexpr std::size_t large = std::size_t(1) << 20;

} // namespace

// Pages of 4 KiB: mapping the large blocks on 2 MiB huge pages was measured
// (three alternating runs each on this project's machine): the set-up of
// the 1000 x 1000 transport2d deck took 4.7 to 5.8 s with them against 2.7
// to 3.1 s without (darcy2d 1000 x 1000: 2.3 to 3.2 s against 1.4 to 2.0 s),
// the kernel spending about 2 s more clearing huge pages; the plain
// solver's iterations ran 5 to 9 % faster on them (fewer TLB misses), and a
// preconditioned run, whose solve is short, was faster without them in all
// (darcy2d 1000 x 1000 with AMG: 4.2 s against 5.1 s, transport2d with
// ILU(0): 6.1 s against 9.3 s, medians).
void* zeroed_alloc(std::size_t bytes)
{
    static const std::size_t limit = machine_memory(); // read once, at the first block
    if (bytes > limit || in_use > limit - bytes)
        return nullptr;
    void* p;
    if (bytes < large)
        p = std::calloc(1, bytes);
    else
    {
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            p = nullptr;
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
    if (bytes < large)
        std::free(p);
    else
        munmap(p, bytes);
}

} // namespace fk
