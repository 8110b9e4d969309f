// The packed context node: a 16-byte header of four float statistics followed by
// 9-byte entries (symbol, float count, 32-bit successor), so that a node of k
// entries costs exactly 16 + 9k bytes. Fields sit at any byte offset and are read
// and written through memcpy, which is correct on every CPU and under UBSan.
#pragma once

#include "zem/model/model_memory.h"

#include <cstdint>

namespace zem {

namespace node {
constexpr std::uint32_t useCount = 0;    // decayed number of updates
constexpr std::uint32_t bestCount = 4;   // decayed updates in which this level was the best
constexpr std::uint32_t probeCount = 8;  // decayed updates, with a rate of its own
constexpr std::uint32_t foundCount = 12; // decayed updates that found the byte here
constexpr std::uint32_t headerBytes = 16;
constexpr std::uint32_t entryBytes = 9;
// Within an entry:
constexpr std::uint32_t symbol = 0;
constexpr std::uint32_t count = 1;
constexpr std::uint32_t successor = 5;

inline std::uint8_t* entry(std::uint8_t* node, int index) {
    return node + headerBytes + entryBytes * static_cast<std::uint32_t>(index);
}
inline const std::uint8_t* entry(const std::uint8_t* node, int index) {
    return node + headerBytes + entryBytes * static_cast<std::uint32_t>(index);
}
inline int symbolAt(const std::uint8_t* node, int index) {
    return entry(node, index)[symbol];
}
inline float countAt(const std::uint8_t* node, int index) {
    return loadFloat(entry(node, index) + count);
}
} // namespace node

// Index of the entry holding `symbol` among the node's k entries, or k.
inline int findSymbol(const std::uint8_t* n, int k, int symbol) {
    const std::uint8_t* e = n + node::headerBytes;
    for (int d = 0; d < k; ++d, e += node::entryBytes) {
        if (e[0] == symbol) return d;
    }
    return k;
}

} // namespace zem
