// Storage of the arrays of a run. Every block is counted against the
// machine's memory (physical memory and swap), so that a mesh too large for
// it ends with a clear message instead of the process being killed when its
// pages are first touched.
#pragma once

#include <cstddef>

namespace fk
{

// n zero bytes, or nullptr when the machine cannot hold them beside the
// blocks already in use.
void* zeroed_alloc(std::size_t bytes);
void zeroed_free(void* p, std::size_t bytes);

} // namespace fk
