// The node memory pool: 1 MB blocks, cut into 4 KB pages, each page carved whole
// into nodes of one size class.
//
// A node of k entries costs exactly 16 + 9k bytes and never grows in place, so the
// pool keeps one free list per class, chained through the nodes' first four bytes.
// The class of a node is the first word of its page, found by masking the address,
// so nodes carry no header; the pool also notes it in the region's page class
// table, where the level loop reads it. Blocks are committed from the run's region
// one at a time, at most `blockBudget` of them; memory is never given back during
// a run.
#pragma once

#include "platform/memory.h"
#include "zem/model/model_memory.h"

#include <array>
#include <cstdint>

namespace zem {

constexpr int sizeClasses = 257; // 0..256 entries

inline constexpr std::uint32_t nodeSize(int sizeClass) {
    return 16u + 9u * sizeClass;
}
// Nodes of a class that fit a page after its class word; the rest of the page
// stays unused.
inline constexpr std::uint32_t nodesPerPage(int sizeClass) {
    return (layout::pageBytes - layout::pageClassBytes) / nodeSize(sizeClass);
}

struct NodePool {
    platform::ReservedRegion* region = nullptr; // the run's region; blocks are committed in it
    std::array<Ref, sizeClasses> freeNodes{};   // head of each class's free list, none when empty
    Ref nextPage = layout::none;  // next unused page of the last block obtained; none when used up
    std::uint32_t pagesInUse = 0; // pages handed to a class; only grows
    std::int32_t blockBudget = 0; // blocks that may still be obtained
    std::int32_t blocksObtained = 0; // blocks committed so far (places the next one)
    bool blockRefused = false;       // the system refused a block: the run must end
};

// No further block may be obtained. The pool still serves released nodes and the
// pages it holds; what the model may no longer do from here on is its own rule
// (see blocksSpent's callers in the model and the estimator).
inline bool blocksSpent(const NodePool& pool) {
    return pool.blockBudget == 0;
}

// Empties the free lists; leaves pages, counters and budget alone.
void initNodePool(NodePool& pool);
// A node of class k from a page not yet carved; none when the budget is spent (or a
// block was refused). takeNode's slow path.
Ref takeNodeFromNewPage(NodePool& pool, int sizeClass);

// A node of class k, or none when the budget is spent (or a block was refused).
// Inline because every byte takes a few nodes, nearly always from a free list.
inline Ref takeNode(NodePool& pool, int sizeClass) {
    const Ref head = pool.freeNodes[std::size_t(sizeClass)];
    if (head == layout::none) return takeNodeFromNewPage(pool, sizeClass);
    pool.freeNodes[std::size_t(sizeClass)] = loadRef(pool.region->base() + head);
    return head;
}
// Pushes a node onto the front of its class's free list.
inline void releaseNode(NodePool& pool, Ref node, int sizeClass) {
    storeRef(pool.region->base() + node, pool.freeNodes[std::size_t(sizeClass)]);
    pool.freeNodes[std::size_t(sizeClass)] = node;
}
// Bytes held by nodes on the free lists (carved but unused nodes included).
std::uint32_t freeNodeBytes(const NodePool& pool);
// Gives back the memory behind every block the pool obtained and their entries of
// the page class table, which then read as zeros; the pool is spent, good only for
// being started afresh. True when both went back: nothing is left there for the
// next run to clear (pagesInUse is 0).
bool discardPoolMemory(NodePool& pool);

// The class of a node: the first word of its page.
inline int sizeClassOf(const std::uint8_t* base, Ref node) {
    std::int32_t k;
    std::memcpy(&k, base + (node & ~Ref(layout::pageBytes - 1)), layout::pageClassBytes);
    return k;
}

// The page class table's entry for the page holding `at` (a place in the blocks).
inline Ref pageClassEntry(Ref at) {
    return layout::pageClassesBase + (at - layout::blocksBase) / layout::pageBytes;
}

// The class of any node but the root (the only node without entries, so every
// other class less one fits a byte), from the page class table. The level loop
// asks it for every level of every byte: 64 pages share a line of the table, while
// each page word lies on a line (and often a page) that nothing else needs.
inline int classOfChild(const std::uint8_t* base, Ref node) {
    return base[pageClassEntry(node)] + 1;
}

} // namespace zem
