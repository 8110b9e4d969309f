// The morvane program as a function, so that main stays a one-line driver.
//
// One call is one run: banner, arguments, files, one coding pass over buffers in
// memory, the timing line, and the target written in one piece. Every message goes
// to standard output.
#pragma once

namespace morvane {

// Returns the exit status: 0 after a completed run, -1 after any failure.
int runMorvane(int argc, const char* const* argv);

} // namespace morvane
