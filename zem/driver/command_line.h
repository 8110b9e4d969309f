// The command line of zem: options first, then the source, then optionally the
// destination.
//
// Options act in the order given and each one is removed before the next is
// looked at, so "/q" only keeps the banner away from failures found after it,
// and a later option overrides an earlier one. Anything after the source is
// never an option. Both "/" and "-" start an option, except "-" alone, which
// names standard input (as a source) or output (as a destination); an argument
// that starts with "/" and holds a further "/" is an absolute path, and "--"
// ends the options.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zem/run/zem_run.h"

namespace zem::cli {

// The settings the options control.
struct RunSettings {
    // The model's settings start from the run core's defaults.
    std::int32_t levelLimit = zem::Settings{}.levelLimit;   // model order + 1 ("/o#")
    std::int32_t blockBudget = zem::Settings{}.blockBudget; // 1 MB blocks the model may use ("/m#")
    std::int32_t sseDepth = zem::Settings{}.sseDepth; // ranks through a secondary stage ("/s#")
    bool verbose = true;           // informational lines, report, banner before failures ("/q")
    bool decodeMode = false;       // decompress instead of compress ("/d")
    bool toStandardOutput = false; // the output goes to standard output ("/c")
    // Framed output (the default): blocks coded on threads.
    std::int32_t threads = -1;       // "/t#": blocks at once, 0 = all cores; -1 when not given
    std::int32_t blockMegabytes = 0; // "/b#": block size, 1..2047; 0 when not given
    // "/l#": decoding may take this many MB at most; 0 for the default per thread.
    std::int64_t memoryLimitMegabytes = 0;
    // "--one-stream": the bare one-stream file, without frames or checksums. A
    // later /t or /b asks for a framed file again, as options act in order.
    bool oneStream = false;
    bool framingAsked() const { return threads >= 0 || blockMegabytes > 0; }
};

// The source name that reads standard input.
inline constexpr std::string_view standardStreamName = "-";

struct CommandLine {
    RunSettings settings;
    std::string source;                     // the source path as typed
    std::optional<std::string> destination; // the destination path as typed, if given
};

enum class ParseOutcome {
    run,     // commandLine is complete
    help,    // "-h", "--help" or "--version": message alone (usage or version line), a success
    failure, // message (after the banner when bannerFirst), a failed run
};

struct ParseResult {
    ParseOutcome outcome = ParseOutcome::failure;
    CommandLine commandLine;
    std::string_view message; // failure: the message, the usage text when no source is given
    bool bannerFirst = false; // failure: verbose was still on when it was found
};

// Parses the arguments after the program name.
ParseResult parseCommandLine(std::span<const std::string> args);

// The largest decoding memory limit, in MB: 16 TB.
inline constexpr std::int64_t largestMemoryLimitMegabytes = std::int64_t{1} << 24;

// Sources this long or longer do not fit a one-stream file.
inline constexpr std::uint64_t oneStreamLimit = std::uint64_t{zem::largestText} + 1;

// Whether compressing writes a framed file: always, unless --one-stream asks for
// the bare one-stream file of a source short enough for one.
bool writesFramed(const RunSettings& settings, std::optional<std::uint64_t> sourceLength);

} // namespace zem::cli
