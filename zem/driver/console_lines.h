// The variable lines zem prints: the informational lines before a run, the
// progress line during and after it, and the two report lines. Each is built
// as a string so the driver only has to print it and tests can compare it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zem/driver/command_line.h"

namespace zem::cli {

// The lines about the files and, when compressing, the settings in use.
std::string informationLines(const CommandLine& commandLine, std::string_view outputName);

// The line that opens the coding pass: "Encoding..." or "Decoding...".
std::string passStartLine(bool decodeMode);

// "\rInp=position/textLength Out=codedPosition M<bytes of node pages>"; it has no
// line feed, so each one overwrites the one before on a terminal.
std::string progressLine(std::uint64_t position, std::uint64_t textLength,
                         std::uint64_t codedPosition, std::uint32_t pagesInUse);

// The informational line of a framed file: block size and threads.
std::string framedLine(std::uint32_t blockMegabytes, unsigned threads);

// The refusal of a file that needs more memory than the limit: both in MB
// (1,048,576 bytes), the need rounded up and the limit down, and how to raise it.
std::string memoryLimitLine(std::uint64_t needBytes, std::uint64_t limitBytes);

// The two report lines: elapsed seconds and unused node memory in 1024-byte k,
// then the compressed position, node pages and free node bytes in 1000-byte k,
// and the seconds again.
std::string reportLines(std::uint32_t elapsedMs, std::uint32_t freeNodeBytes,
                        std::uint32_t pagesInUse, std::uint64_t codedPosition);

} // namespace zem::cli
