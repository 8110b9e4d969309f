// Running the morvane program in tests: where it is, and the texts it prints
// around every run.
#pragma once

#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace morvanetest {

inline const std::string programPath = MORVANE_PROGRAM;

// The three lines every run starts with.
inline const std::string banner = "morvane range coder demo, version 6, (c) 2003\n"
                                  "Coder: Vantrel var1m\n"
                                  "Model: morvane6::v2a\n";

inline std::string usageLines() {
    return "Usage:\n  " + programPath + " [e|d] SourceFile [TargetFile]\n";
}

inline testsupport::RunResult runMorvane(const testsupport::TempDir& dir,
                                         const std::vector<std::string>& args) {
    return testsupport::runProgram(programPath, args, dir.path());
}

} // namespace morvanetest
