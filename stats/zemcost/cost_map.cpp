// Cost maps through the C library, their regions and their files.
#include "stats/zemcost/cost_map.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>

namespace zemcost {

// -o, -m and -s are always written, and --one-stream returns early without -b or -t; the defaults
// give "-o257 -m1024 -s5".
std::string CostSettings::text() const {
    std::string s = "-o" + std::to_string(orderPlusOne) + " -m" + std::to_string(memoryMegabytes) +
                    " -s" + std::to_string(sseDepth);
    if (oneStream) return s + " --one-stream";
    if (blockMegabytes > 0) s += " -b" + std::to_string(blockMegabytes);
    if (threads != 1) s += " -t" + std::to_string(threads);
    return s;
}

namespace {

// A number written directly behind the option letter, digits only, in range.
std::optional<int> numberAfter(const std::string& word, int lowest, int highest) {
    // Three to twelve characters means one to ten digits after the two-character prefix, so the
    // value fits in a long long without overflow.
    if (word.size() < 3 || word.size() > 12) return std::nullopt;
    long long value = 0;
    for (std::size_t i = 2; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
        value = value * 10 + (word[i] - '0');
    }
    if (value < lowest || value > highest) return std::nullopt;
    return int(value);
}

} // namespace

std::optional<std::string> parseSettings(std::span<const std::string> words,
                                         CostSettings& settings) {
    for (const std::string& word : words) {
        if (word == "--one-stream") {
            settings.oneStream = true;
            continue;
        }
        // A word that is too short or starts with neither '-' nor '/' is returned as the first bad
        // word.
        if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return word;
        // Each option's letter, range and setting; the ranges are zem's.
        static constexpr struct {
            char letter;
            int lowest, highest;
            int CostSettings::*setting;
        } options[] = {
            {'o', 0, 2048, &CostSettings::orderPlusOne},
            {'m', 1, 2047, &CostSettings::memoryMegabytes},
            {'s', 0, 255, &CostSettings::sseDepth},
            {'b', 1, 2047, &CostSettings::blockMegabytes},
            {'t', 0, 256, &CostSettings::threads},
        };
        std::optional<int> value;
        for (const auto& option : options) {
            // OR-ing 0x20 folds an ASCII capital to lower case, so "-O257" and "/o257" both match
            // 'o'; a letter with no entry leaves value empty and the word is returned.
            if ((word[1] | 0x20) != option.letter) continue;
            value = numberAfter(word, option.lowest, option.highest);
            // Only a valid number is stored, but settings taken from earlier words stay in place
            // when a later word is refused.
            if (value) settings.*option.setting = *value;
        }
        if (!value) return word;
    }
    return std::nullopt;
}

double CostMap::totalBits() const {
    return std::accumulate(costs.begin(), costs.end(), 0.0);
}

zem_status costMapOf(std::span<const std::uint8_t> bytes, const CostSettings& settings,
                     CostMap& map) {
    // The deleter frees the context on every return path, including a rejected parameter.
    const std::unique_ptr<zem_cctx, void (*)(zem_cctx*)> cctx(zem_cctx_create(), zem_cctx_free);
    if (!cctx) return ZEM_NO_MEMORY;
    const struct {
        zem_cparameter parameter;
        std::int64_t value;
    } parameters[] = {
        {ZEM_C_ORDER_PLUS_ONE, settings.orderPlusOne},
        {ZEM_C_MEMORY_MEGABYTES, settings.memoryMegabytes},
        {ZEM_C_SSE_DEPTH, settings.sseDepth},
        {ZEM_C_BLOCK_MEGABYTES, settings.blockMegabytes},
        {ZEM_C_THREADS, settings.threads},
        {ZEM_C_FILE_KIND, settings.oneStream ? ZEM_ONE_STREAM_FILE : ZEM_FRAMED_FILE},
    };
    // The first parameter the library rejects ends the call with its status, and `map` is left
    // untouched.
    for (const auto& p : parameters)
        if (const zem_status s = zem_cctx_set_parameter(cctx.get(), p.parameter, p.value);
            s != ZEM_OK)
            return s;
    // One zeroed float per input byte, which the library fills while also storing the compressed
    // size.
    map.costs.assign(bytes.size(), 0.0f);
    return zem_cctx_byte_costs(cctx.get(), bytes.data(), bytes.size(), map.costs.data(),
                               &map.compressedSize);
}

std::vector<Region> regionsOf(std::span<const float> costs, std::uint64_t regionBytes) {
    std::vector<Region> regions;
    // A region size of 0 is treated as 1, so the loop always advances.
    regionBytes = std::max<std::uint64_t>(regionBytes, 1);
    for (std::uint64_t start = 0; start < costs.size(); start += regionBytes) {
        Region r;
        r.start = start;
        // The last region takes what is left: 1000 costs in regions of 256 give starts 0, 256, 512
        // and 768, the last holding 232 bytes.
        r.bytes = std::min<std::uint64_t>(regionBytes, costs.size() - start);
        // Summed in double: float sums over a region would lose the fractions.
        for (std::uint64_t i = start; i < start + r.bytes; ++i) r.bits += double(costs[i]);
        regions.push_back(r);
    }
    return regions;
}

std::uint64_t defaultRegionBytes(std::uint64_t length) {
    // For 100000 bytes, 1562 floors to 1024, which makes 98 regions; for 1000 bytes, 15 floors to
    // 8 and is raised to 256, which makes 4 regions.
    const std::uint64_t wanted = std::max<std::uint64_t>(length / 64, 1);
    return std::max<std::uint64_t>(std::bit_floor(wanted), 256);
}

namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

} // namespace

std::string csvOf(std::span<const Region> regions, std::span<const Region> against) {
    std::string csv = "start,bytes,bits,bits_per_byte";
    if (!against.empty()) csv += ",bits_b,bits_per_byte_b,difference_bits";
    csv += '\n';
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        csv += std::to_string(r.start) + ',' + std::to_string(r.bytes) + ',' + number(r.bits) +
               ',' + number(r.bits / double(r.bytes));
        if (!against.empty()) {
            // Regions beyond the second map's length count 0 bits there, so their difference is
            // the first map's bits.
            const double bits = i < against.size() ? against[i].bits : 0.0;
            csv += ',' + number(bits) + ',' + number(bits / double(r.bytes)) + ',' +
                   number(r.bits - bits);
        }
        csv += '\n';
    }
    return csv;
}

std::vector<std::uint8_t> rawCosts(std::span<const float> costs) {
    // The build stops on a big-endian host, since copying the floats as they lie gives
    // little-endian bytes only on a little-endian one.
    static_assert(std::endian::native == std::endian::little, "floats are written as they lie");
    std::vector<std::uint8_t> raw(costs.size() * sizeof(float));
    // The copy is skipped for no costs, because an empty span may hand out a null pointer.
    if (!costs.empty()) std::memcpy(raw.data(), costs.data(), raw.size());
    return raw;
}

} // namespace zemcost
