// One run of the bigrum program: count the byte pairs of the file named on the
// command line and write them as "bigrum.frq" in the current directory.
#pragma once

#include <cstdio>

namespace bigrum {

// Runs the program for `argv` (only argv[1] is used); messages go to `errors`.
// "--version" as the only argument writes the version line to `output` instead.
// Returns the exit status: 0 on success, 1 after a one-line message.
int runBigrum(int argc, const char* const* argv, std::FILE* output, std::FILE* errors);

} // namespace bigrum
