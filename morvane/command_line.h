// The command line of morvane: [e|d] SourceFile [TargetFile].
//
// Mode words are taken only before the source, compared exactly and case-
// sensitively, and the last one counts; the first other argument is the source and
// the one after it the target, so a file may be called "e" or "d" as long as it
// comes after the source. A name after the target is refused: it is what a shell
// glob gives (morvane e *.txt), and the target would be a file meant as a source.
// "--version" as the only argument asks for the version line instead of a run;
// anywhere else it is a file name, as it always was.
#pragma once

namespace morvane {

enum class Mode { encode, decode };

struct CommandLine {
    Mode mode = Mode::encode;
    const char* source = nullptr; // nullptr when the arguments ran out first
    const char* target = nullptr; // the named target, or the default of the mode
    bool extraOperand = false;    // a name followed the target: the line is refused
    bool version = false;         // "morvane --version": print the version line, no run
};

constexpr const char* defaultEncodedName = "morvane.ari";
constexpr const char* defaultDecodedName = "morvane.unp";

// Reads argv[1..argc-1]; argv[0] is the program name and not examined.
CommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace morvane
