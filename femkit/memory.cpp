#include "memory.h"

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

} // namespace

// The blocks come from calloc, which maps large ones lazily: pages that are
// never touched cost nothing. Mapping 2 MiB blocks offered for huge pages
// was measured slower: the set-up of the 1000 x 1000 transport2d deck took
// 5.1 to 6.3 s with them against 2.9 to 3.6 s with calloc (three runs each,
// darcy2d 1000 x 1000 2.3 s against 1.3 to 1.5 s), the kernel zeroing and
// compacting whole huge pages at the first touch.
void* zeroed_alloc(std::size_t bytes)
{
    static const std::size_t limit = machine_memory(); // read once, at the first block
    if (bytes > limit || in_use > limit - bytes)
        return nullptr;
    void* p = std::calloc(1, bytes);
    if (p)
        in_use += bytes;
    return p;
}

void zeroed_free(void* p, std::size_t bytes)
{
    if (!p)
        return;
    in_use -= bytes;
    std::free(p);
}

} // namespace fk
