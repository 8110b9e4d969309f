// Every fixed text zem prints: the banner, the usage text and the failure
// messages. They are program output that users and scripts match on, so they
// live in one place, each exactly as it is shown.
#pragma once

#include "kit_version.h"

#include <cstdint>
#include <string_view>

namespace zem::cli {

// The program's name in capitals, its model and stage generation, then the
// stored build date (11 characters with a leading space).
inline constexpr std::string_view banner = "ZEM cm-04 sse-9A9, Compressor 5-Dec-2003\n";

inline constexpr std::string_view usage =
    "Usage: zem [options] <source> [<destination>]\n"
    "\n"
    "/d     - decode <source> into <destination>\n"
    "/o#    - Model order+1 selection (0..1024)\n"
    "/m#    - Dictionary size in megabytes (1..2047)\n"
    "/s#    - Select SSE depth (0..255) - default 5\n"
    "/q     - Disable unnecessary info\n"
    "/t#    - Blocks coded at once (1..256, 0 = all cores) - default 1\n"
    "/b#    - Block size in megabytes (1..2047) - default: the length split\n"
    "         among the threads, at most 256; 64 for a pipe\n"
    "/c     - Write the output to standard output\n"
    "/l#    - Decoding memory limit in megabytes - default 2304 a thread\n"
    "--one-stream - Write the bare one-stream file: no frames, no checksums\n"
    "-h, --help   - Show this text\n"
    "--version    - Show the version\n"
    "--           - End of the options: the next argument is the source\n"
    "\n"
    "The default file is framed: every frame carries a checksum, a frame that\n"
    "coding would not shrink is stored, and a fresh model starts where the\n"
    "dictionary is used up and the data stops suiting it. A source of - reads\n"
    "standard input and writes to standard output unless a destination is\n"
    "named. A run takes up to threads x (2 x block + dictionary) of memory.\n";

// "--version": the program's name and the kit's version, one line.
inline constexpr std::string_view versionLine = "zem " ZEMKIT_VERSION "\n";

// Option and file failures, shown after the banner when verbose.
inline constexpr std::string_view invalidOption = "Invalid option.\n";
inline constexpr std::string_view invalidOrder = "Invalid order setting.\n";
inline constexpr std::string_view invalidDictionarySize = "Invalid dictionary size setting.\n";
// The one message that has always ended without a line feed.
inline constexpr std::string_view invalidSseDepth = "Invalid SSE depth setting.";
inline constexpr std::string_view invalidThreads = "Invalid thread count.\n";
inline constexpr std::string_view invalidBlockSize = "Invalid block size setting.\n";
inline constexpr std::string_view invalidMemoryLimit = "Invalid memory limit setting.\n";
inline constexpr std::string_view terminalOutput =
    "Standard output is a terminal: name a destination or redirect it.\n";
inline constexpr std::string_view cannotOpenSource = "Cannot open source file.\n";
inline constexpr std::string_view cannotCreateOutput = "Cannot create output file.\n";
inline constexpr std::string_view sameFile = "Source and destination are the same file.\n";
inline constexpr std::string_view sourceTooLarge = "Source file is too large.\n";
inline constexpr std::string_view cannotReadSource = "Cannot read source file.\n";

// Failures of the run itself, shown without the banner.
inline constexpr std::string_view notEnoughMemory = "Not enough memory.\n";
// Begins with a line feed since it can interrupt a progress line.
inline constexpr std::string_view blockRefused = "\nFailed to allocate a block :(\n";
inline constexpr std::string_view damaged = "Compressed file is damaged.\n";
inline constexpr std::string_view cannotWriteOutput = "Cannot write output file.\n";

// Opens every informational line: a space, U+25A0 (a small filled square) in
// UTF-8, and a space.
inline constexpr std::string_view infoMarker = " \xE2\x96\xA0 ";

} // namespace zem::cli
