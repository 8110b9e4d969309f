// Statistics update, growth, move-to-front and deferred children.
//
// Arithmetic is done in double and rounded to float exactly where a value is
// stored; encoder and decoder must agree to the bit. The order of the steps is
// part of the format: counts decay before the coded byte gains, the entry moves to
// the front after, and levels are updated from the top down because the slot of
// level L lies in the node of level L - 1, which moves only when that level is
// updated.
#include "zem/model/context_model.h"

#include "zem/model/context_node.h"

#include <algorithm>
#include <cstring>

namespace zem {
namespace {

// Copies the node behind `slot` into one of the next class with `byte` appended
// (count 0, successor the text position after the byte being coded). Returns the
// new node, or none when the budget is spent.
Ref growNode(ContextModel& model, Ref slot, int k, int byte) {
    NodePool& pool = model.pool;
    if (pool.blockBudget == 0) return layout::none;
    Ref grown = takeNode(pool, k + 1);
    if (grown == layout::none) return layout::none;
    Ref old = loadRef(model.base + slot);
    std::memcpy(model.base + grown, model.base + old, nodeSize(k));
    releaseNode(pool, old, k);
    std::uint8_t* e = node::entry(model.base + grown, k);
    e[node::symbol] = static_cast<std::uint8_t>(byte);
    storeFloat(e + node::count, 0.0f);
    storeRef(e + node::successor, model.textCursor + 1);
    storeRef(model.base + slot, grown);
    return grown;
}

// Moves entry d to the front, shifting entries 0..d-1 up by one.
void moveToFront(std::uint8_t* n, int d) {
    std::uint8_t saved[node::entryBytes];
    std::memcpy(saved, node::entry(n, d), node::entryBytes);
    std::memmove(node::entry(n, 1), node::entry(n, 0), node::entryBytes * std::uint32_t(d));
    std::memcpy(node::entry(n, 0), saved, node::entryBytes);
}

} // namespace

bool attachRegion(ContextModel& model, platform::ReservedRegion& region, std::int32_t blockBudget,
                  std::int32_t levelLimit, const TunedTables& tables) {
    model = ContextModel{};
    if (!region.ok() || region.size() < layout::regionBytes ||
        !region.commit(0, layout::pageBytes)) {
        return false;
    }
    model.base = region.base();
    model.tables = &tables;
    model.pool.region = &region;
    model.pool.base = region.base();
    model.pool.blockBudget = blockBudget;
    model.levelLimit = levelLimit;
    return true;
}

bool attachText(ContextModel& model, platform::ReservedRegion& region, std::uint32_t length) {
    model.textLength = length;
    model.textCursor = layout::textBase;
    return region.commit(layout::textBase, length);
}

bool initContextModel(ContextModel& model) {
    initNodePool(model.pool);
    Ref root = takeNode(model.pool, 0);
    if (root == layout::none) return false;
    std::uint8_t* n = model.base + root;
    storeFloat(n + node::useCount, 1.0f);
    storeFloat(n + node::bestCount, 1.0f);
    storeFloat(n + node::probeCount, 1.0f);
    storeFloat(n + node::foundCount, 0.0f);
    storeRef(model.base + layout::rootSlot, root);
    model.contextStack[0] = layout::rootSlot;
    model.levelNode[0] = root;
    model.levelEntries[0] = 0;
    model.activeLevels = 1;
    model.bestLevel = 0;
    return true;
}

Ref updateLevel(ContextModel& model, int byte, int level) {
    Ref nodeRef = model.levelNode[std::size_t(level)];
    const int k = model.levelEntries[std::size_t(level)];
    const int d = findSymbol(model.base + nodeRef, k, byte);
    int found = 1;
    int at = d; // index of the byte's entry
    if (d == k) {
        nodeRef = growNode(model, model.contextStack[std::size_t(level)], k, byte);
        if (nodeRef == layout::none) return layout::none;
        model.levelNode[std::size_t(level)] = nodeRef;
        model.levelEntries[std::size_t(level)] = k + 1;
        found = 0;
    }
    std::uint8_t* n = model.base + nodeRef;

    const int b = std::min(model.bestLevel, 7);
    const int a = std::min(model.activeLevels - 1, 7);
    const int l = std::min(level, 7);
    const double ru = model.tables->useRates[b][a][l];
    const double rp = model.tables->probeRates[b][a][l];
    const double rf = model.tables->foundRates[b][a][l];

    const double u = double(loadFloat(n + node::useCount)) * (1.0 - ru) + 1.0;
    storeFloat(n + node::useCount, float(u));
    const double best = double(loadFloat(n + node::bestCount)) * (1.0 - ru) +
                        (level == model.bestLevel ? 1.0 : 0.0);
    storeFloat(n + node::bestCount, float(best));
    storeFloat(n + node::probeCount,
               float(double(loadFloat(n + node::probeCount)) * (1.0 - rp) + 1.0));
    storeFloat(n + node::foundCount,
               float(double(loadFloat(n + node::foundCount)) * (1.0 - rf) + double(found)));

    if (!(found == 1 && k == 1)) {
        const double w = 1.0 / u;
        const double keep = 1.0 - w;
        std::uint8_t* e = n + node::headerBytes + node::count;
        for (int i = 0; i < k; ++i, e += node::entryBytes) {
            // Written as (1 + c) * B - B, not c * B: the two round differently.
            storeFloat(e, float((1.0 + double(loadFloat(e))) * keep - keep));
        }
        std::uint8_t* mine = node::entry(n, at) + node::count;
        storeFloat(mine, float(double(loadFloat(mine)) + w));
        if (at > 0) moveToFront(n, at);
    }
    if (found == 0) return layout::none;

    std::uint8_t* first = node::entry(n, 0);
    Ref successor = loadRef(first + node::successor);
    if (isTextPosition(model, successor)) {
        Ref child = takeNode(model.pool, 1);
        if (child == layout::none) return layout::none;
        std::uint8_t* c = model.base + child;
        storeFloat(c + node::useCount, 1.0f);
        storeFloat(c + node::bestCount, 0.0f);
        storeFloat(c + node::probeCount, 1.0f);
        storeFloat(c + node::foundCount, 0.0f);
        std::uint8_t* ce = node::entry(c, 0);
        ce[node::symbol] = model.base[successor];
        storeFloat(ce + node::count, 1.0f);
        storeRef(ce + node::successor, successor + 1);
        storeRef(first + node::successor, child);
    }
    return nodeRef + node::headerBytes + node::successor;
}

void chooseBestLevel(ContextModel& model, int d, int topLevel, const float* levelCounts) {
    const int top = model.activeLevels - 1;
    model.bestLevel = top;
    const std::uint8_t* n = model.base + nodeAt(model, top);
    if (entriesAt(model, top) > 0 && node::symbolAt(n, 0) == d && node::countAt(n, 0) >= 1.0f) {
        return;
    }
    if (topLevel < 0) return;
    int kept = -1;
    float keptValue = 0.0f;
    for (int j = topLevel; j >= 0; --j) {
        float v = levelCounts[std::size_t(j) * 256 + std::size_t(d)];
        if (v > keptValue) {
            keptValue = v;
            kept = j;
        }
    }
    if (kept >= 0) model.bestLevel = kept;
}

void advanceContexts(ContextModel& model, int d) {
    for (int level = model.activeLevels - 1; level >= 0; --level) {
        Ref r = updateLevel(model, d, level);
        model.contextStack[level + 1] = r;
        if (r == layout::none) {
            model.activeLevels = level;
            continue;
        }
        // The slot lies in the node just updated, so it is in cache; the node behind
        // it is the next byte's context one level up. Lower levels never write into
        // it, so it can be resolved now, and its header and page word fetched while
        // the remaining levels are updated.
        const Ref next = loadRef(model.base + r);
        __builtin_prefetch(model.base + next);
        __builtin_prefetch(model.base + (next & ~Ref(layout::pageBytes - 1)));
        model.levelNode[std::size_t(level) + 1] = next;
    }
    model.activeLevels = std::min(model.levelLimit, model.activeLevels + 1);
    // The entry counts are read only now, when the page words asked for above have
    // had the whole update to arrive; these loads miss together instead of one by
    // one inside the update loop. Level 0 is the root, kept current by its growth.
    for (int level = 1; level < model.activeLevels; ++level) {
        model.levelEntries[std::size_t(level)] =
            sizeClassOf(model.base, model.levelNode[std::size_t(level)]);
    }
}

} // namespace zem
