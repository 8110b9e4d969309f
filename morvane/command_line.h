// The command line of morvane: [e|d] SourceFile [TargetFile].
//
// Mode words are taken only before the source, compared exactly and case-
// sensitively, and the last one counts; the first other argument is the source and
// the one after it the target. Everything after the target is ignored, so a file
// may be called "e" or "d" as long as it comes after the source.
#pragma once

namespace morvane {

enum class Mode { encode, decode };

struct CommandLine {
    Mode mode = Mode::encode;
    const char* source = nullptr; // nullptr when the arguments ran out first
    const char* target = nullptr; // the named target, or the default of the mode
};

constexpr const char* defaultEncodedName = "morvane.ari";
constexpr const char* defaultDecodedName = "morvane.unp";

// Reads argv[1..argc-1]; argv[0] is the program name and not examined.
CommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace morvane
