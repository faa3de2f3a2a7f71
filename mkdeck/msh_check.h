// A check of a Gmsh .msh file before Gmsh reads it: its sections, counts,
// tags and dimensions, in MSH 2.2 and 4.1, ASCII and binary. What Gmsh's
// reader trusts without looking (a count one short, a node tag that no node
// has, a dimension of -1) is refused here with the file, the line (or byte)
// and what was expected. Other versions are refused.
#pragma once

#include <string>
#include <string_view>

namespace mk
{

// Throws Failure with one line naming file, where and what was expected.
void check_msh(const std::string& file, std::string_view text);

} // namespace mk
