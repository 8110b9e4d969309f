// Where zem's bits go: the cost of every byte of a file under given zem
// settings, and its summary by region.
//
// The costs come from the C library (zem_cctx_byte_costs), which reads them off
// the range coder as it codes: a byte's cost is what its decisions took of the
// coder's range, so the costs are exact, not the model's estimates, and they add
// up to the compressed stream less the coder's final flush. This tool only asks
// for them and arranges them for reading; it links the library as any program
// outside the kit would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem.h"

namespace zemcost {

// The zem settings a map is made under, as the zem program's options give them.
struct CostSettings {
    int orderPlusOne = 257;
    int memoryMegabytes = 1024;
    int sseDepth = 5;
    int blockMegabytes = 0; // 0: the length split among the threads
    int threads = 1;
    bool oneStream = false;

    // The options that give these settings, as zem takes them ("-o257 -m1024 -s5").
    std::string text() const;
};

// Reads zem's options ("-o#", "-m#", "-s#", "-t#", "-b#", "--one-stream", with
// "/" or "-") from `words` into `settings`; returns the first word that is not
// such an option with a valid number, or nothing when all were.
std::optional<std::string> parseSettings(std::span<const std::string> words,
                                         CostSettings& settings);

struct CostMap {
    std::vector<float> costs;       // bits, one value a byte
    std::size_t compressedSize = 0; // the file zem writes with the same settings
    double totalBits() const;
};

// The costs of `bytes`; ZEM_OK or the library's status.
zem_status costMapOf(std::span<const std::uint8_t> bytes, const CostSettings& settings,
                     CostMap& map);

// One stretch of the file and the bits its bytes took.
struct Region {
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
    double bits = 0;
};

// The costs in regions of `regionBytes` (the last may be shorter).
std::vector<Region> regionsOf(std::span<const float> costs, std::uint64_t regionBytes);

// The region size for a file of `length` bytes: a power of two that gives 64 to
// 128 regions, at least 256 bytes.
std::uint64_t defaultRegionBytes(std::uint64_t length);

// The summary as CSV: start, bytes, bits, bits per byte for each region; with a
// second map of the same length (another setting, or another file's first
// bytes), its bits and bits per byte and the difference (first less second).
std::string csvOf(std::span<const Region> regions, std::span<const Region> against = {});

// The costs as raw little-endian float32, one value a byte.
std::vector<std::uint8_t> rawCosts(std::span<const float> costs);

} // namespace zemcost
