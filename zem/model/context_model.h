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

constexpr int maxLevels = 2048;        // largest levelLimit
constexpr int contextStackSize = 2176; // holds levelLimit + 1 slots with room to spare

struct ContextModel {
    NodePool pool;
    std::uint8_t* base = nullptr;        // region base
    const TunedTables* tables = nullptr; // rate tables
    std::uint32_t textLength = 0; // N; successors in [textBase, textBase + N) are text positions
    Ref textCursor = layout::textBase; // offset of the byte being coded
    std::int32_t levelLimit = 257;     // largest number of active levels
    std::int32_t activeLevels = 1;     // levels 0..activeLevels-1 are active
    std::int32_t bestLevel = 0;        // best level of the previous byte
    bool wideDecay = false; // the CPU has AVX2: counts decay four at a time (same results)
    std::array<Ref, contextStackSize> contextStack{}; // slot of each active level
    // The node behind each active level's slot and its number of entries, kept
    // beside the slots so that the per-byte passes read them from one small array
    // instead of chasing slot, node and page word. Refreshed where a node moves
    // (its growth) and where a level gets its next context (advanceContexts).
    std::array<Ref, contextStackSize> levelNode{};
    std::array<std::int32_t, contextStackSize> levelEntries{};
};

// Places the model in a reserved region of layout::regionBytes: commits the page
// of the root slot and sets up the pool with its budget. False when refused.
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

// Learns `byte` at one level (its slot is contextStack[level]); returns the slot
// of its successor, or none.
Ref updateLevel(ContextModel& model, int byte, int level);

// Picks bestLevel after byte d was coded. `topLevel` is the highest active level
// holding d (or -1) and `levelCounts` the estimator's [2048][256] table of d's
// counts per level, valid for levels 0..topLevel.
void chooseBestLevel(ContextModel& model, int d, int topLevel, const float* levelCounts);

// Updates every active level with d, from the top down, and sets the context
// stack and activeLevels for the next byte.
void advanceContexts(ContextModel& model, int d);

} // namespace zem
