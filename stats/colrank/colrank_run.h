// One run of the colrank program: rank the columns of the count-matrix file
// named on the command line and write "colrank.ord" and "colrank.frq" in the
// current directory.
#pragma once

#include <cstdio>

namespace colrank {

// Runs the program for `argv` (only argv[1] is used); messages go to `errors`.
// "--version" as the only argument writes the version line to `output` instead.
// Returns the exit status: 0 on success, 1 after a one-line message.
int runColrank(int argc, const char* const* argv, std::FILE* output, std::FILE* errors);

} // namespace colrank
