// The address region of one run and the 32-bit references into it.
//
// Nodes pack a 32-bit successor into each 9-byte entry, and that reference names
// either a node or a position in the text. On a 64-bit machine the run reserves one
// region and every reference is an offset into it: the first page holds the root
// slot (offset 0 means "none"), the text follows, the node blocks come after the
// largest possible text, and a table of the blocks' page classes closes it. A
// reference is a text position exactly when it lies in [textBase, textBase +
// textLength).
//
// The offsets are fixed whatever the run, so the hot loop adds constants; the
// region holds address space only for the parts a run can use (its text, the
// blocks of its budget and their table entries; see reserveRegion), not the 4 GB
// the layout spans.
#pragma once

#include <cstdint>
#include <cstring>

namespace zem {

using Ref = std::uint32_t; // offset into the run's region; 0 = none

namespace layout {
constexpr Ref none = 0;
constexpr Ref rootSlot = 8;                        // the variable rootNode lives here
constexpr Ref textBase = 4096;                     // first byte of the text buffer
constexpr std::uint64_t textCapacity = 1ull << 31; // holds any text of up to 2^31 - 1 bytes
constexpr Ref blocksBase = static_cast<Ref>(textBase + textCapacity);
constexpr std::uint32_t blockBytes = 1u << 20;
// The unit the node pool carves into nodes of one size class. It is part of the
// format, not the system's page: where the budget runs out depends on how many
// nodes fit a page, so it stays 4096 whatever page size the machine uses.
constexpr std::uint32_t pageBytes = 4096;
constexpr std::uint32_t pageClassBytes = 4; // the class word at the start of every page
constexpr int maxBlocks = 2047;
constexpr std::uint32_t pagesPerBlock = blockBytes / pageBytes;
// One byte per page of the blocks, in page order: the page's class less one (see
// classOfChild). Not node memory: the pool's accounting never sees it.
constexpr Ref pageClassesBase =
    static_cast<Ref>(blocksBase + std::uint64_t(maxBlocks) * blockBytes);
// The span of the layout, for the 32-bit check; no run reserves all of it.
constexpr std::uint64_t regionBytes =
    std::uint64_t(pageClassesBase) + std::uint64_t(maxBlocks) * pagesPerBlock;
static_assert(regionBytes <= (1ull << 32), "every reference must fit 32 bits");
static_assert(pageClassesBase % pageBytes == 0, "the table is committed in whole pages");
} // namespace layout

// Unaligned little helpers: nodes sit at any byte offset.
inline float loadFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeFloat(std::uint8_t* p, float v) {
    std::memcpy(p, &v, 4);
}
inline std::uint32_t loadRef(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeRef(std::uint8_t* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

} // namespace zem
