// The packed context node: a 16-byte header of four float statistics followed by
// its k entries (symbol, float count, 32-bit successor), so that a node of k
// entries costs exactly 16 + 9k bytes. The entries are stored as three runs: the
// k symbols, then the k counts, then the k successors. Symbol searches then read
// one contiguous run of bytes and the count decay one run of floats, so both
// vectorise. For k = 1 the runs coincide with a single 9-byte entry. Fields sit
// at any byte offset and are read and written through memcpy (or unaligned vector
// loads), which is correct on every CPU and under UBSan.
#pragma once

#include "zem/model/model_memory.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {

namespace node {
constexpr std::uint32_t useCount = 0;    // decayed number of updates
constexpr std::uint32_t bestCount = 4;   // decayed updates in which this level was the best
constexpr std::uint32_t probeCount = 8;  // decayed updates, with a rate of its own
constexpr std::uint32_t foundCount = 12; // decayed updates that found the byte here
constexpr std::uint32_t headerBytes = 16;
constexpr std::uint32_t entryBytes = 9; // one symbol byte, one count, one successor

// Offsets of the three runs in a node of k entries.
constexpr std::uint32_t symbols = headerBytes;
inline constexpr std::uint32_t counts(int k) {
    return headerBytes + std::uint32_t(k);
}
inline constexpr std::uint32_t successors(int k) {
    return headerBytes + 5u * std::uint32_t(k);
}

inline int symbolAt(const std::uint8_t* node, int index) {
    return node[symbols + std::uint32_t(index)];
}
inline float countAt(const std::uint8_t* node, int k, int index) {
    return loadFloat(node + counts(k) + 4u * std::uint32_t(index));
}
inline Ref successorAt(const std::uint8_t* node, int k, int index) {
    return loadRef(node + successors(k) + 4u * std::uint32_t(index));
}

// The number of entries of a node, read from the first word of its page (the
// region is page-aligned, so the node's address locates it). For code that does
// not carry k along, such as tests.
inline int entriesOf(const std::uint8_t* node) {
    const auto page =
        reinterpret_cast<std::uintptr_t>(node) & ~std::uintptr_t(layout::pageBytes - 1);
    std::int32_t k;
    std::memcpy(&k, reinterpret_cast<const std::uint8_t*>(page), 4);
    return k;
}
inline float countAt(const std::uint8_t* node, int index) {
    return countAt(node, entriesOf(node), index);
}
} // namespace node

// Index of the entry holding `symbol` among the node's k entries, or k.
// Bounded by one compare per 16 symbols. A 16-byte load from symbol i reads at
// most to byte i + 15 of the runs, inside the node's 9k bytes of entries
// whenever k >= 2; a node of one entry is compared directly.
inline int findSymbol(const std::uint8_t* n, int k, int symbol) {
    const std::uint8_t* s = n + node::symbols;
#if defined(__SSE2__)
    if (k >= 2) {
        // The byte is spread over the register from a general one (movd, shuffle):
        // _mm_set1_epi8 let GCC store the byte to the stack and load four bytes
        // back, a store the load cannot be forwarded from, which stalled every
        // search that set it up.
        const __m128i wanted = _mm_shuffle_epi32(
            _mm_cvtsi32_si128(static_cast<int>((std::uint32_t(symbol) & 0xFFu) * 0x01010101u)), 0);
        // No mask for the bytes past the symbols: the symbols are distinct, so a
        // hit among them comes before any hit in the bytes after them, and a first
        // hit at k or beyond (or none, read as 16) means the node lacks the byte.
        for (int i = 0;; i += 16) {
            const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const unsigned hits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(run, wanted)));
            if (hits != 0 || k - i <= 16) {
                const int at = i + __builtin_ctz(hits | 0x10000u);
                return at < k ? at : k;
            }
        }
    }
#endif
    for (int d = 0; d < k; ++d) {
        if (s[d] == symbol) return d;
    }
    return k;
}

} // namespace zem
