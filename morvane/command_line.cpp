// Argument scanning for morvane; see command_line.h for the rules.
#include "morvane/command_line.h"

#include <cstring>

namespace morvane {

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        line.version = true;
        return line;
    }
    // The scan stops at the first argument that is not exactly "e" or "d", so i indexes the
    // source, and a later mode word overrides an earlier one.
    int i = 1;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "e") == 0) {
            line.mode = Mode::encode;
        } else if (std::strcmp(argv[i], "d") == 0) {
            line.mode = Mode::decode;
        } else {
            break;
        }
    }
    // The arguments ran out before a source, so source stays nullptr.
    if (i >= argc) return line;
    line.source = argv[i];
    // True when a name follows the target: for "e a b c", i is 2 and 4 < 5.
    line.extraOperand = i + 2 < argc;
    if (i + 1 < argc) {
        line.target = argv[i + 1];
    } else {
        line.target = line.mode == Mode::encode ? defaultEncodedName : defaultDecodedName;
    }
    return line;
}

} // namespace morvane
