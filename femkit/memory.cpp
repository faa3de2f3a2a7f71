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
// never touched cost nothing. Mapping the large blocks on 2 MiB huge pages
// instead was measured (three alternating runs each on this project's
// machine): the set-up of the 1000 x 1000 transport2d deck took 4.7 to 5.8 s
// with them against 2.7 to 3.1 s with calloc (darcy2d 1000 x 1000: 2.3 to
// 3.2 s against 1.4 to 2.0 s), the kernel spending about 2 s more in
// clearing huge pages; the plain solver's iterations ran 5 to 9 % faster on
// them (fewer TLB misses), and a preconditioned run, whose solve is short,
// was faster with calloc in all (darcy2d 1000 x 1000 with AMG: 4.2 s against
// 5.1 s, transport2d with ILU(0): 6.1 s against 9.3 s, medians).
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
