// Free-list pool over pages of the run's region. Memory is handed out in a fixed
// order (released nodes first, newest first; then the rest of a carved page from
// its low end; then a fresh page; then a fresh block) because the moment the budget
// runs out is part of what encoder and decoder must agree on.
#include "zem/model/node_pool.h"

namespace zem {
namespace {

// A block is filled page by page as the model grows, so its memory is obtained in
// one call rather than a fault per page (in a virtual machine the trap costs more
// than clearing the page). Blocks after the first two are backed by the region's
// helper thread while the run goes on, so that a long run's page clearing overlaps
// its coding (corpus -2.4 % wall time); a short run (a test, a fuzzer's input)
// never starts the thread.
constexpr std::int32_t blocksBackedAtOnce = 2;

bool commitBlock(NodePool& pool, Ref block) {
    return pool.blocksObtained < blocksBackedAtOnce
               ? pool.region->commitNow(block, layout::blockBytes)
               : pool.region->commitAhead(block, layout::blockBytes);
}

// Takes the next page of the last block, obtaining a block when it is used up.
// Pages are handed out in address order and never come back, so a cursor does
// what a list of free pages would, without writing a link into every page of a
// new block: a short run then touches only the pages it uses.
Ref takePage(NodePool& pool) {
    if (pool.nextPage == layout::none) {
        if (blocksSpent(pool) || pool.blockRefused) return layout::none;
        Ref block = layout::blocksBase + Ref(pool.blocksObtained) * layout::blockBytes;
        // The table's entries for this block, committed a page (16 blocks) at a time.
        const Ref entries = pageClassEntry(block);
        const bool tablePageNeeded = entries % layout::pageBytes == 0;
        if (pool.blocksObtained >= layout::maxBlocks || !commitBlock(pool, block) ||
            (tablePageNeeded && !pool.region->commit(entries, layout::pageBytes))) {
            pool.blockRefused = true;
            return layout::none;
        }
        ++pool.blocksObtained;
        --pool.blockBudget;
        pool.nextPage = block;
    }
    const Ref page = pool.nextPage;
    const Ref following = page + layout::pageBytes;
    pool.nextPage =
        (following - layout::blocksBase) % layout::blockBytes == 0 ? layout::none : following;
    ++pool.pagesInUse;
    return page;
}

} // namespace

void initNodePool(NodePool& pool) {
    pool.freeNodes.fill(layout::none);
}

Ref takeNodeFromNewPage(NodePool& pool, int sizeClass) {
    std::uint8_t* base = pool.region->base();
    Ref page = takePage(pool);
    if (page == layout::none) return layout::none;
    std::int32_t k = sizeClass;
    std::memcpy(base + page, &k, layout::pageClassBytes);
    // The root's class 0 wraps; classOfChild never reads it.
    base[pageClassEntry(page)] = static_cast<std::uint8_t>(sizeClass - 1);
    const std::uint32_t size = nodeSize(sizeClass);
    const std::uint32_t count = nodesPerPage(sizeClass);
    const Ref first = page + layout::pageClassBytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        Ref node = first + i * size;
        storeRef(base + node, i + 1 < count ? node + size : layout::none);
    }
    pool.freeNodes[sizeClass] = loadRef(base + first);
    return first;
}

bool discardPoolMemory(NodePool& pool) {
    // Blocks are obtained in address order from the first on, and the table's
    // entries for them lead the table, committed a page at a time (takePage).
    const std::size_t blocks = std::size_t(pool.blocksObtained);
    const std::size_t entries = blocks * layout::pagesPerBlock;
    const std::size_t tableBytes =
        (entries + layout::pageBytes - 1) / layout::pageBytes * layout::pageBytes;
    if (!pool.region->discard(layout::blocksBase, blocks * layout::blockBytes) ||
        !pool.region->discard(layout::pageClassesBase, tableBytes)) {
        return false;
    }
    pool.pagesInUse = 0;
    return true;
}

std::uint32_t freeNodeBytes(const NodePool& pool) {
    std::uint32_t total = 0;
    for (int k = 0; k < sizeClasses; ++k) {
        for (Ref n = pool.freeNodes[k]; n != layout::none; n = loadRef(pool.region->base() + n)) {
            total += nodeSize(k);
        }
    }
    return total;
}

} // namespace zem
