// Formatting of the variable lines; printf-style widths give the report its
// fixed columns.
#include "zem/driver/console_lines.h"

#include <cstdarg>
#include <cstdio>

#include "zem/driver/messages.h"
#include "zem/run/zem_run.h"

namespace zem::cli {
namespace {

// vsnprintf returns the full length even when it wrote less, so output longer than 255 characters
// is cut to what fits before the terminator, and an encoding error (negative length) gives an
// empty string.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    char buffer[256];
    std::va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(length) < sizeof buffer
                                   ? static_cast<std::size_t>(length)
                                   : sizeof buffer - 1);
}

// Every informational line starts with `infoMarker`.
std::string infoLine(std::string_view rest) {
    std::string line(infoMarker);
    line += rest;
    return line;
}

} // namespace

std::string informationLines(const CommandLine& commandLine, std::string_view outputName) {
    const RunSettings& s = commandLine.settings;
    std::string lines = infoLine(" Input file: \"" + commandLine.source + "\"\n");
    lines += infoLine("Output file: \"" + std::string(outputName) + "\"\n");
    // Decoding prints only the two file lines.
    if (!s.decodeMode) {
        // `levelLimit` is the order plus one, so a `levelLimit` of 5 prints "model order 4".
        lines += infoLine(formatted("Using model order %d.\n", s.levelLimit - 1));
        lines += infoLine(formatted("Using up to %dM of RAM.\n", s.blockBudget));
        lines += infoLine(formatted("SSE Depth = %d\n", s.sseDepth));
    }
    return lines;
}

std::string passStartLine(bool decodeMode) {
    return infoLine(decodeMode ? "Decoding...\n" : "Encoding...\n");
}

std::string progressLine(std::uint64_t position, std::uint64_t textLength,
                         std::uint64_t codedPosition, std::uint32_t pagesInUse) {
    // It starts with a carriage return and has no line feed. The page count is widened to 64 bits
    // before it is multiplied by `nodePageBytes`, so the M field is in bytes.
    return formatted("\rInp=%llu/%llu Out=%llu M%llu", static_cast<unsigned long long>(position),
                     static_cast<unsigned long long>(textLength),
                     static_cast<unsigned long long>(codedPosition),
                     static_cast<unsigned long long>(pagesInUse) * nodePageBytes);
}

std::string framedLine(std::uint32_t blockMegabytes, unsigned threads) {
    return infoLine(formatted("Framed file: %uM blocks, %u at once.\n", blockMegabytes, threads));
}

std::string memoryLimitLine(std::uint64_t needBytes, std::uint64_t limitBytes) {
    const std::uint64_t mb = std::uint64_t{1} << 20;
    // Rounding the need up and the limit down keeps the refusal consistent: a need of 1,048,577
    // bytes shows as 2 MB, and a limit of 1,572,864 bytes shows as 1 MB.
    return formatted("Not enough memory allowed: the file needs %llu MB; the limit is %llu MB "
                     "(raise it with /l#).\n",
                     static_cast<unsigned long long>((needBytes + mb - 1) / mb),
                     static_cast<unsigned long long>(limitBytes / mb));
}

std::string reportLines(std::uint32_t elapsedMs, std::uint32_t freeNodeBytes,
                        std::uint32_t pagesInUse, std::uint64_t codedPosition) {
    // For example, 12,345 ms becomes 12 and 345, printed as "12.345s".
    const std::uint32_t seconds = elapsedMs / 1000, millis = elapsedMs % 1000;
    const std::uint32_t pageTotal = pagesInUse * nodePageBytes;
    std::string lines =
        formatted("You'd just wasted %u.%03us; %uk of reserved memory left unused.\n", seconds,
                  millis, freeNodeBytes / 1024);
    // The widths 6, 5 and 4 keep the columns fixed until a value outgrows them. This line divides
    // by 1000, while the line above divides by 1024.
    lines += formatted("%6llu %5uk/%4uk %u.%03us\n", static_cast<unsigned long long>(codedPosition),
                       pageTotal / 1000, freeNodeBytes / 1000, seconds, millis);
    return lines;
}

} // namespace zem::cli
