// One run of the frqview program: draw the count-matrix file named on the
// command line as a PNG heat map.
#pragma once

#include <cstdio>
#include <string>

namespace frqview {

// The picture's name when none is given: the input's base name with its last
// extension replaced by ".png", in the current directory ("dir/bigrum.frq"
// gives "bigrum.png", "counts" gives "counts.png").
std::string defaultPictureName(const std::string& input);

// Runs the program for `argv`: [--full] [--order ORDERFILE] FILE.frq [OUT.png],
// or "--version" alone, whose line goes to `output`. An order file (colrank.ord)
// names the byte each row and column of the matrix stands for; --full draws
// every row and column instead of the block that holds the counts. Messages go
// to `errors`. Returns the exit status: 0 on success, 1 after a one-line
// message, with nothing written.
int runFrqview(int argc, const char* const* argv, std::FILE* output, std::FILE* errors);

} // namespace frqview
