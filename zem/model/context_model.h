// The context tree of one run: the root, the per-level context stack, and the
// update that teaches every active level the coded byte and moves the contexts
// on by one byte.
//
// Between bytes the model holds slots, not node addresses: a slot is the 32-bit
// field through which a node is reached (rootNode for the root, otherwise the
// successor field of the parent's entry), because nodes move when they grow.
#pragma once

#include "zem/model/node_pool.h"
#include "zem/tables/tuned_tables.h"

#include <array>
#include <cstdint>

namespace zem {

// Whether this build has the AVX2 copies of the level loop and the weight pass
// (built through target attributes, so without compiler flags); ContextModel::
// wideVectors picks them at run time on CPUs that have AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEM_WIDE_VECTORS 1
#endif

constexpr int maxLevels = 2048;        // largest levelLimit
constexpr int contextStackSize = 2176; // holds levelLimit + 1 slots with room to spare

// The factors the statistics of a node at level l keep per update, 1 - rate, worked
// out once per run for every pass's rate rows (b, a) and level l < 8: the update of
// a level then reads two pairs instead of three rates it would convert and subtract.
// Each is the same double the update would compute.
struct RateKeep {
    alignas(16) double useAndBest[2];    // 1 - useRate, twice: useCount and bestCount
    alignas(16) double probeAndFound[2]; // 1 - probeRate, 1 - foundRate
};
constexpr int rateRows = 8; // b, a and l each run over 0..7

struct ContextModel {
    NodePool pool;
    std::uint8_t* base = nullptr; // region base
    const TunedTables* tables =
        nullptr; // the run's tuned tables: the update's rates, the estimator's level tables
    std::uint32_t textLength = 0; // N; successors in [textBase, textBase + N) are text positions
    Ref textCursor = layout::textBase; // offset of the byte being coded
    std::int32_t levelLimit = 0;       // largest number of active levels, set by attachRegion
    std::int32_t activeLevels = 1;     // levels 0..activeLevels-1 are active
    std::int32_t bestLevel = 0;        // best level of the previous byte
    // The CPU has AVX2: the level loop and the weight pass run their wide copies
    // (same results, bit for bit).
    bool wideVectors = false;
    // rateKeeps[(b * 8 + a) * 8 + l]: the keep factors of the rate rows [b][a] at level
    // l, from `tables` (set by attachRegion).
    std::array<RateKeep, rateRows * rateRows * rateRows> rateKeeps{};
    std::array<Ref, contextStackSize> contextStack{}; // slot of each active level
    // The node behind each active level's slot and its number of entries, kept
    // beside the slots so that the per-byte passes read them from one small array
    // instead of chasing slot, node and page word. Refreshed where a node moves
    // (its growth) and where a level gets its next context (advanceContexts).
    std::array<Ref, contextStackSize> levelNode{};
    std::array<std::int32_t, contextStackSize> levelEntries{};
};

// Makes `region` hold what one run can use of the layout: the root slot's page,
// `textLength` bytes of text, `blocks` node blocks (the run's budget) and their
// entries of the page class table, each at its offset; a region that holds them
// already stays as it is. May move the region (see ReservedRegion::reserve), so it
// comes before attachRegion. False when the address space cannot be had.
bool reserveRegion(platform::ReservedRegion& region, std::uint32_t textLength, std::int32_t blocks);
// Places the model in a region from reserveRegion: commits the page of the root
// slot and sets up the pool with its budget. False when refused. A block beyond
// the region's is refused to the pool (blockRefused), never mapped.
bool attachRegion(ContextModel& model, platform::ReservedRegion& region, std::int32_t blockBudget,
                  std::int32_t levelLimit, const TunedTables& tables);
// Commits the text buffer of `length` bytes; false when refused.
bool attachText(ContextModel& model, platform::ReservedRegion& region, std::uint32_t length);
inline std::uint8_t* textBuffer(const ContextModel& model) {
    return model.base + layout::textBase;
}

// Empties the pool's free lists, makes the root and one active level.
// False when the root's block could not be had.
bool initContextModel(ContextModel& model);

inline Ref nodeAt(const ContextModel& model, int level) {
    return model.levelNode[std::size_t(level)];
}
inline int entriesAt(const ContextModel& model, int level) {
    return model.levelEntries[std::size_t(level)];
}
inline bool isTextPosition(const ContextModel& model, Ref ref) {
    return ref - layout::textBase < model.textLength;
}

// Once the pool may obtain no further block, no node takes a new symbol, even when
// a released node of the right class is at hand: the moment growth stops must not
// depend on what happens to lie on a free list. Children of text positions are
// still made (see updateLevel), from released nodes and the pages left.
inline bool growthRefused(const ContextModel& model) {
    return blocksSpent(model.pool);
}

// Whether a byte held at some level may be missing from a level below it. While
// every growth succeeds, a coded byte is added at every active level and each
// level's symbols are a subset of the one below (the inclusion rule); the pass
// that takes the last block can add a byte high up and then be refused lower down,
// and later children can hold such bytes too.
inline bool inclusionMayFail(const ContextModel& model) {
    return growthRefused(model);
}

// Learns `byte` at one level (its slot is contextStack[level]); returns the slot
// of its successor, or none.
Ref updateLevel(ContextModel& model, int byte, int level);

// The coded byte's count at each level, as the estimator copied it while coding
// the byte: the model reads the cells through this view and never learns the
// layout of the estimator's table.
struct CodedByteCounts {
    const float* atLevelZero = nullptr; // the count at level 0
    std::size_t levelStride = 0;        // floats from one level's count to the next
    float at(int level) const { return atLevelZero[std::size_t(level) * levelStride]; }
};

// Picks bestLevel after byte `coded` was coded. `topLevel` is the highest active
// level holding it (or -1); `counts` gives its count at levels 0..topLevel.
void chooseBestLevel(ContextModel& model, int coded, int topLevel, CodedByteCounts counts);

// Updates every active level with the coded byte, from the top down, and sets the
// context stack and activeLevels for the next byte.
void advanceContexts(ContextModel& model, int coded);

} // namespace zem
