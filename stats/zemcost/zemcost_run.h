// One run of the zemcost program: the cost map of a file under zem settings,
// written as raw costs, a summary by region and a picture.
#pragma once

#include <cstdio>

namespace zemcost {

// Runs the program for `argv`:
//   zemcost [zem options] FILE [PREFIX] [--vs=OPTIONS | --vs-file=FILE2] [--region=N]
// or "--version" alone, whose line goes to `output`. Writes PREFIX.costs,
// PREFIX.csv and PREFIX.png (PREFIX: FILE's base name in the current folder).
// Messages go to `errors`. Returns 0, or 1 after a one-line message with
// nothing written.
int runZemcost(int argc, const char* const* argv, std::FILE* output, std::FILE* errors);

} // namespace zemcost
