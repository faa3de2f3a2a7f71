// mkdeck's run: reads the model file, makes or reads its mesh (through Gmsh
// under the limits), computes every field and writes the deck into out,
// aside first and moved into place when complete. A fault is a Failure
// (error lines), an fk::IoError or an fk::SizeError, and nothing is
// written; on success one summary line (and notes) go to stdout.
#pragma once

#include "isolate.h"

#include <string>

namespace mk
{

void run(const std::string& model_file, const std::string& out, const Limits& lim);

} // namespace mk
