// Option parsing. Numbers are read as atoi reads them (white space, a sign,
// digits up to the first other character, none giving 0), except that a value
// beyond the 32-bit range stays out of range instead of wrapping into it.
#include "zem/driver/command_line.h"

#include "zem/driver/messages.h"
#include "zem/run/framed_run.h"

namespace zem::cli {
namespace {

bool isOption(std::string_view arg) {
    if (arg.empty() || arg == standardStreamName) return false;
    if (arg[0] == '-') return true;
    // No option holds a second "/", so such an argument is an absolute path.
    return arg[0] == '/' && arg.find('/', 1) == std::string_view::npos;
}

// atoi-like; the magnitude saturates far outside every accepted range.
std::int64_t optionNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t saturated = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > saturated) value = saturated;
    }
    return negative ? -value : value;
}

bool within(std::int64_t value, std::int64_t lowest, std::int64_t highest) {
    return value >= lowest && value <= highest;
}

} // namespace

ParseResult parseCommandLine(std::span<const std::string> args) {
    ParseResult result;
    RunSettings& settings = result.commandLine.settings;
    auto fail = [&](std::string_view message) {
        result.outcome = ParseOutcome::failure;
        result.message = message;
        result.bannerFirst = settings.verbose;
        return result;
    };

    std::size_t next = 0; // the argument looked at; options before it are consumed
    for (; next < args.size(); ++next) {
        std::string_view arg = args[next];
        if (arg == "--") {
            ++next;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            result.outcome = ParseOutcome::help;
            result.message = usage;
            return result;
        }
        if (arg == "--version") {
            result.outcome = ParseOutcome::help;
            result.message = versionLine;
            return result;
        }
        if (arg == "--one-stream") {
            settings.oneStream = true;
            settings.threads = -1;
            settings.blockMegabytes = 0;
            continue;
        }
        if (!isOption(arg)) break;

        // Clearing bit 0x20 makes lower and upper case the same letter.
        const char letter = arg.size() > 1 ? static_cast<char>(arg[1] & ~0x20) : '\0';
        const std::int64_t value = arg.size() > 2 ? optionNumber(arg.substr(2)) : 0;
        switch (letter) {
        case 'D':
            settings.decodeMode = true;
            break;
        case 'Q':
            settings.verbose = false;
            break;
        case 'O':
            if (!within(value, 0, zem::largestLevelLimit)) return fail(invalidOrder);
            settings.levelLimit = static_cast<std::int32_t>(value);
            break;
        case 'M':
            if (!within(value, 1, zem::largestBlockBudget)) return fail(invalidDictionarySize);
            settings.blockBudget = static_cast<std::int32_t>(value);
            break;
        case 'S':
            if (!within(value, 0, zem::largestSseDepth)) return fail(invalidSseDepth);
            settings.sseDepth = static_cast<std::int32_t>(value);
            break;
        case 'T':
            if (!within(value, 0, zem::framed::largestThreadCount)) return fail(invalidThreads);
            settings.threads = static_cast<std::int32_t>(value);
            settings.oneStream = false;
            break;
        case 'B':
            if (!within(value, 1, zem::framed::largestBlockMegabytes))
                return fail(invalidBlockSize);
            settings.blockMegabytes = static_cast<std::int32_t>(value);
            settings.oneStream = false;
            break;
        case 'C':
            settings.toStandardOutput = true;
            break;
        case 'L':
            if (!within(value, 1, largestMemoryLimitMegabytes)) return fail(invalidMemoryLimit);
            settings.memoryLimitMegabytes = value;
            break;
        default:
            return fail(invalidOption);
        }
    }

    // A third name is what a shell glob gives (zem *.txt); taking the second
    // as the destination would overwrite a file the user meant as a source.
    if (next >= args.size() || args.size() - next > 2) return fail(usage);
    result.commandLine.source = args[next];
    if (next + 1 < args.size()) result.commandLine.destination = args[next + 1];
    result.outcome = ParseOutcome::run;
    return result;
}

bool writesFramed(const RunSettings& settings, std::optional<std::uint64_t> sourceLength) {
    return !settings.oneStream || (sourceLength && *sourceLength >= oneStreamLimit);
}

} // namespace zem::cli
