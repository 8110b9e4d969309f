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

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zem {
namespace {

// Moves `size` bytes from `from` to `to` as two words of type W, one at each end, for
// sizeof(W) <= size <= 2 * sizeof(W). Both are loaded before either is stored, so the
// ranges may overlap, as memmove allows.
template <class W>
inline void moveEnds(std::uint8_t* to, const std::uint8_t* from, std::uint32_t size) {
    W head, tail;
    std::memcpy(&head, from, sizeof(W));
    std::memcpy(&tail, from + size - sizeof(W), sizeof(W));
    std::memcpy(to, &head, sizeof(W));
    std::memcpy(to + size - sizeof(W), &tail, sizeof(W));
}

#if defined(__SSE2__)
// moveEnds for 16 * half <= size <= 32 * half bytes: 16-byte words, `half` of them
// from each end, all loaded before any is stored (the ranges may overlap).
template <int half>
inline void moveFromBothEnds(std::uint8_t* to, const std::uint8_t* from, std::uint32_t size) {
    __m128i words[2 * half];
    for (int i = 0; i < half; ++i) {
        words[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
        words[half + i] =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + size - 16 * half + 16 * i));
    }
    for (int i = 0; i < half; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), words[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + size - 16 * half + 16 * i),
                         words[half + i]);
    }
}
#endif

// memmove of up to 32 bytes in words, longer ones by the library call: the copies
// of a growing node are mostly that short, and the call would cost more than the copy.
inline void moveShort(std::uint8_t* to, const std::uint8_t* from, std::uint32_t size) {
    if (size > 32) {
        std::memmove(to, from, size);
    } else if (size >= 16) {
#if defined(__SSE2__)
        moveFromBothEnds<1>(to, from, size);
#else
        std::memmove(to, from, size);
#endif
    } else if (size >= 8) {
        moveEnds<std::uint64_t>(to, from, size);
    } else if (size >= 4) {
        moveEnds<std::uint32_t>(to, from, size);
    } else if (size >= 2) {
        moveEnds<std::uint16_t>(to, from, size);
    } else if (size == 1) {
        to[0] = from[0];
    }
}

// Copies the node behind `slot` into one of the next class with `byte` appended
// (count 0, successor the text position after the byte being coded). Returns the
// new node, or none when the budget is spent.
Ref growNode(ContextModel& model, Ref slot, int k, int byte) {
    NodePool& pool = model.pool;
    if (growthRefused(model)) return layout::none;
    Ref grown = takeNode(pool, k + 1);
    if (grown == layout::none) return layout::none;
    Ref old = loadRef(model.base + slot);
    const std::uint8_t* from = model.base + old;
    std::uint8_t* to = model.base + grown;
    // Each run moves to its place in the larger node, the new entry at its end.
    moveShort(to, from, node::headerBytes + std::uint32_t(k));
    moveShort(to + node::counts(k + 1), from + node::counts(k), 4u * std::uint32_t(k));
    moveShort(to + node::successors(k + 1), from + node::successors(k), 4u * std::uint32_t(k));
    releaseNode(pool, old, k);
    to[node::symbols + std::uint32_t(k)] = static_cast<std::uint8_t>(byte);
    storeFloat(to + node::counts(k + 1) + 4u * std::uint32_t(k), 0.0f);
    storeRef(to + node::successors(k + 1) + 4u * std::uint32_t(k), model.textCursor + 1);
    storeRef(model.base + slot, grown);
    return grown;
}

// The long shifts of moveToFront, kept out of line so that the short ones need
// no registers saved for the library calls.
[[gnu::noinline]] void moveLong(std::uint8_t* sym, std::uint8_t* cnt, std::uint8_t* suc, int at) {
    std::memmove(sym + 1, sym, std::uint32_t(at));
    std::memmove(cnt + 4, cnt, 4u * std::uint32_t(at));
    std::memmove(suc + 4, suc, 4u * std::uint32_t(at));
}

// Moves the entry at index `at` of a node of k entries to the front, shifting
// entries 0..at-1 up by one in each of the three runs. The entry is usually among
// the first few (a third of the moves shift one entry, nine in ten fewer than 16),
// where a library call per run costs more than the move itself: shifts of up to 32
// entries are done inline, chosen once for all three runs (a moveShort per run,
// choosing three times, cost 1.5 % more instructions on text; the library calls for
// 9 to 32 entries cost about 1 % of the time on text and binary files). Always
// inlined: with the longer shifts GCC stopped inlining it, and the call per level
// cost text 1 to 2 %.
__attribute__((always_inline)) inline void moveToFront(std::uint8_t* n, int k, int at) {
    std::uint8_t* sym = n + node::symbols;
    std::uint8_t* cnt = n + node::counts(k);
    std::uint8_t* suc = n + node::successors(k);
    const std::uint32_t wide = 4u * std::uint32_t(at);
    const std::uint8_t savedSymbol = sym[at];
    std::uint32_t savedCount, savedSuccessor;
    std::memcpy(&savedCount, cnt + wide, 4);
    std::memcpy(&savedSuccessor, suc + wide, 4);
    if (at == 1) {
        sym[1] = sym[0];
        std::memcpy(cnt + 4, cnt, 4);
        std::memcpy(suc + 4, suc, 4);
    } else if (at <= 4) {
        moveEnds<std::uint16_t>(sym + 1, sym, std::uint32_t(at));
        moveEnds<std::uint64_t>(cnt + 4, cnt, wide);
        moveEnds<std::uint64_t>(suc + 4, suc, wide);
    }
#if defined(__SSE2__)
    // Up to 32 entries in 16-byte words; without SSE2 they take the library calls.
    else if (at <= 8) {
        moveEnds<std::uint32_t>(sym + 1, sym, std::uint32_t(at));
        moveFromBothEnds<1>(cnt + 4, cnt, wide);
        moveFromBothEnds<1>(suc + 4, suc, wide);
    } else if (at <= 16) {
        moveEnds<std::uint64_t>(sym + 1, sym, std::uint32_t(at));
        moveFromBothEnds<2>(cnt + 4, cnt, wide);
        moveFromBothEnds<2>(suc + 4, suc, wide);
    } else if (at <= 32) {
        moveFromBothEnds<1>(sym + 1, sym, std::uint32_t(at));
        moveFromBothEnds<4>(cnt + 4, cnt, wide);
        moveFromBothEnds<4>(suc + 4, suc, wide);
    }
#endif
    else {
        moveLong(sym, cnt, suc, at);
    }
    sym[0] = savedSymbol;
    std::memcpy(cnt, &savedCount, 4);
    std::memcpy(suc, &savedSuccessor, 4);
}

// One count decayed in place: float((1 + c) * keep - keep), written so and not as
// c * keep, since the two round differently. Every vector form of the decay does
// exactly these operations per lane.
inline void decayOne(std::uint8_t* count, double keep) {
    storeFloat(count, float((1.0 + double(loadFloat(count))) * keep - keep));
}

// decayOne for each of the k counts of a run. Two lanes of double at a time do
// exactly the scalar operations, each rounded once, so the results are the same
// bits; the loop is bounded by the conversions and the multiply's latency, not by
// memory, since the run was just searched.
void decayCounts(std::uint8_t* run, int k, double keep) {
    int i = 0;
#if defined(__SSE2__)
    const __m128d b = _mm_set1_pd(keep);
    const __m128d one = _mm_set1_pd(1.0);
    for (; i + 4 <= k; i += 4) {
        float* p = reinterpret_cast<float*>(run + 4u * std::uint32_t(i));
        const __m128 four = _mm_loadu_ps(p);
        const __m128d lo = _mm_cvtps_pd(four);
        const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(four, four));
        const __m128d rlo = _mm_sub_pd(_mm_mul_pd(_mm_add_pd(one, lo), b), b);
        const __m128d rhi = _mm_sub_pd(_mm_mul_pd(_mm_add_pd(one, hi), b), b);
        _mm_storeu_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(rlo), _mm_cvtpd_ps(rhi)));
    }
#endif
    for (; i < k; ++i) decayOne(run + 4u * std::uint32_t(i), keep);
}

#if defined(ZEM_WIDE_VECTORS)
// `count` decayed: the four lanes convert, add, multiply, subtract and round exactly
// as decayOne does.
__attribute__((target("avx2"))) inline __m128 decayFour(__m128 count, __m256d keep) {
    const __m256d one = _mm256_set1_pd(1.0);
    return _mm256_cvtpd_ps(
        _mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(one, _mm256_cvtps_pd(count)), keep), keep));
}

// The same decay in AVX2, for CPUs that have it (chosen at run time, see
// ContextModel::wideVectors). A decayed count depends only on its old value, so a
// run that is not a whole number of vectors is taken as vectors that overlap at
// its end, every one loaded before any is stored: a count in the overlap is worked
// out twice from the same old value and stored twice as the same bits. That needs
// no branch on k's low bits, no masked load or store (a later load of a count
// cannot be forwarded from a masked store), and no byte outside the k counts.
__attribute__((target("avx2"))) inline void decayCountsWide(std::uint8_t* run, int k, double keep) {
    const __m256d b = _mm256_set1_pd(keep);
    float* p = reinterpret_cast<float*>(run);
    if (k >= 8) {
        // Eight counts a round as two independent chains, so the loop is bound by the
        // arithmetic's throughput; the last eight, loaded first, are stored last.
        const __m128 lastLow = _mm_loadu_ps(p + k - 8);
        const __m128 lastHigh = _mm_loadu_ps(p + k - 4);
        float* const end = p + (k & ~7);
        for (; p != end; p += 8) {
            const __m128 low = decayFour(_mm_loadu_ps(p), b);
            const __m128 high = decayFour(_mm_loadu_ps(p + 4), b);
            _mm_storeu_ps(p, low);
            _mm_storeu_ps(p + 4, high);
        }
        float* const last = reinterpret_cast<float*>(run) + k - 8;
        _mm_storeu_ps(last, decayFour(lastLow, b));
        _mm_storeu_ps(last + 4, decayFour(lastHigh, b));
    } else if (k >= 4) {
        const __m128 first = decayFour(_mm_loadu_ps(p), b);
        const __m128 last = decayFour(_mm_loadu_ps(p + k - 4), b);
        _mm_storeu_ps(p, first);
        _mm_storeu_ps(p + k - 4, last);
    } else if (k >= 2) {
        // The first two and the last two as one vector of four (64-bit moves, which
        // need no alignment).
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k - 2));
        const __m128i decayed =
            _mm_castps_si128(decayFour(_mm_castsi128_ps(_mm_unpacklo_epi64(first, last)), b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), decayed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k - 2),
                         _mm_unpackhi_epi64(decayed, decayed));
    } else if (k == 1) {
        decayOne(run, keep);
    }
}
#endif

} // namespace

bool reserveRegion(platform::ReservedRegion& region, std::uint32_t textLength,
                   std::int32_t blocks) {
    const auto pages = [](std::uint64_t bytes) {
        return std::size_t((bytes + platform::pageSize - 1) / platform::pageSize *
                           platform::pageSize);
    };
    const std::uint64_t usable = std::uint64_t(std::clamp(blocks, 0, layout::maxBlocks));
    // The root slot's page and the text are one piece: the text starts right behind it.
    const platform::RegionPiece pieces[] = {
        {0, layout::textBase + pages(textLength)},
        {layout::blocksBase, std::size_t(usable * layout::blockBytes)},
        {layout::pageClassesBase, pages(usable * layout::pagesPerBlock)},
    };
    return region.reserve(pieces);
}

bool attachRegion(ContextModel& model, platform::ReservedRegion& region, std::int32_t blockBudget,
                  std::int32_t levelLimit, const TunedTables& tables) {
    model = ContextModel{};
    if (!region.ok() || !region.commit(0, layout::pageBytes)) return false;
    model.base = region.base();
    model.tables = &tables;
#if defined(ZEM_WIDE_VECTORS)
    model.wideVectors = __builtin_cpu_supports("avx2");
#endif
    model.pool.region = &region;
    model.pool.blockBudget = blockBudget;
    model.levelLimit = levelLimit;
    for (int b = 0; b < rateRows; ++b) {
        for (int a = 0; a < rateRows; ++a) {
            for (int l = 0; l < rateRows; ++l) {
                RateKeep& keep = model.rateKeeps[std::size_t((b * rateRows + a) * rateRows + l)];
                const double use =
                    1.0 - double(tables.useRates[std::size_t(b)][std::size_t(a)][std::size_t(l)]);
                keep.useAndBest[0] = use;
                keep.useAndBest[1] = use;
                keep.probeAndFound[0] =
                    1.0 - double(tables.probeRates[std::size_t(b)][std::size_t(a)][std::size_t(l)]);
                keep.probeAndFound[1] =
                    1.0 - double(tables.foundRates[std::size_t(b)][std::size_t(a)][std::size_t(l)]);
            }
        }
    }
    return true;
}

bool attachText(ContextModel& model, platform::ReservedRegion& region, std::uint32_t length) {
    // The length is the model's only once the buffer exists: a run that clears what
    // the last one wrote goes by it.
    if (!region.commit(layout::textBase, length)) return false;
    model.textLength = length;
    model.textCursor = layout::textBase;
    return true;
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

// What every level of one pass reads alike, taken out of the model once: the
// stores into nodes go through byte pointers, which may alias any field of the
// model, so the compiler would otherwise load these again for every level.
struct LevelPass {
    std::uint8_t* base;
    int bestLevel;
    const RateKeep* keeps; // the keep factors of this pass's rate rows [b][a], by min(level, 7)
};

// The rate rows for the model's current bestLevel and activeLevels.
LevelPass levelPass(const ContextModel& model) {
    const int b = std::min(model.bestLevel, 7);
    // activeLevels is lowered by advanceContexts as soon as a higher level of the
    // same byte returned none, so the levels below read a smaller a than the ones
    // above them. Encoder and decoder both do so; the rates depend on it.
    const int a = std::min(model.activeLevels - 1, 7);
    return {model.base, model.bestLevel,
            &model.rateKeeps[std::size_t((b * rateRows + a) * rateRows)]};
}

// The four statistics of a node's header (use, best, probe, found), each
// float(s * keep + gain) with gains 1, `best`, 1 and `found`; returns the new use
// count before its rounding to float, which the count decay divides by. Two lanes
// of double do each statistic's scalar multiply and add, each rounded once, so the
// stored floats are the same bits as four scalar updates.
inline double updateStatistics(std::uint8_t* n, const RateKeep& keep, int best, int found) {
#if defined(__SSE2__)
    static constexpr double gains[2][2] = {{1.0, 0.0}, {1.0, 1.0}};
    const __m128 header = _mm_loadu_ps(reinterpret_cast<const float*>(n));
    const __m128d useBest = _mm_add_pd(
        _mm_mul_pd(_mm_cvtps_pd(header), _mm_load_pd(keep.useAndBest)), _mm_loadu_pd(gains[best]));
    const __m128d probeFound = _mm_add_pd(
        _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(header, header)), _mm_load_pd(keep.probeAndFound)),
        _mm_loadu_pd(gains[found]));
    _mm_storeu_ps(reinterpret_cast<float*>(n),
                  _mm_movelh_ps(_mm_cvtpd_ps(useBest), _mm_cvtpd_ps(probeFound)));
    return _mm_cvtsd_f64(useBest);
#else
    const double u = double(loadFloat(n + node::useCount)) * keep.useAndBest[0] + 1.0;
    storeFloat(n + node::useCount, float(u));
    storeFloat(n + node::bestCount,
               float(double(loadFloat(n + node::bestCount)) * keep.useAndBest[1] + double(best)));
    storeFloat(n + node::probeCount,
               float(double(loadFloat(n + node::probeCount)) * keep.probeAndFound[0] + 1.0));
    storeFloat(
        n + node::foundCount,
        float(double(loadFloat(n + node::foundCount)) * keep.probeAndFound[1] + double(found)));
    return u;
#endif
}

// The update of one level, inlined into advanceContexts' loop so that the
// model's fields and the per-byte rate rows stay in registers across levels.
// `Wide`: the count decay in AVX2, for the copy of the loop built for AVX2.
template <bool Wide>
__attribute__((always_inline)) inline Ref updateOneLevel(ContextModel& model, const LevelPass& pass,
                                                         int byte, int level, int column) {
    Ref nodeRef = model.levelNode[std::size_t(level)];
    const int k = model.levelEntries[std::size_t(level)];
    int at = findSymbol(pass.base + nodeRef, k, byte); // index of the byte's entry
    int found = 1;
    if (at == k) {
        nodeRef = growNode(model, model.contextStack[std::size_t(level)], k, byte);
        if (nodeRef == layout::none) return layout::none;
        model.levelNode[std::size_t(level)] = nodeRef;
        model.levelEntries[std::size_t(level)] = k + 1;
        found = 0;
    }
    std::uint8_t* n = pass.base + nodeRef;

    const double u =
        updateStatistics(n, pass.keeps[column], level == pass.bestLevel ? 1 : 0, found);

    if (!(found == 1 && k == 1)) {
        const double w = 1.0 / u;
        const double keep = 1.0 - w;
        const int entries = k + 1 - found;
        // Only the k entries that were there decay; a new entry keeps its 0.
#if defined(ZEM_WIDE_VECTORS)
        if constexpr (Wide)
            decayCountsWide(n + node::counts(entries), k, keep);
        else
#endif
            decayCounts(n + node::counts(entries), k, keep);
        std::uint8_t* mine = n + node::counts(entries) + 4u * std::uint32_t(at);
        storeFloat(mine, float(double(loadFloat(mine)) + w));
        if (at > 0) moveToFront(n, entries, at);
    }
    if (found == 0) return layout::none;

    std::uint8_t* first = n + node::successors(k);
    Ref successor = loadRef(first);
    if (isTextPosition(model, successor)) {
        // No growthRefused check here: a child of one entry is still made from the
        // released nodes and pages the pool holds after its last block.
        Ref child = takeNode(model.pool, 1);
        if (child == layout::none) return layout::none;
        std::uint8_t* c = pass.base + child;
        storeFloat(c + node::useCount, 1.0f);
        storeFloat(c + node::bestCount, 0.0f);
        storeFloat(c + node::probeCount, 1.0f);
        storeFloat(c + node::foundCount, 0.0f);
        c[node::symbols] = pass.base[successor];
        storeFloat(c + node::counts(1), 1.0f);
        storeRef(c + node::successors(1), successor + 1);
        storeRef(first, child);
    }
    return nodeRef + node::successors(k);
}

Ref updateLevel(ContextModel& model, int byte, int level) {
    return updateOneLevel<false>(model, levelPass(model), byte, level, std::min(level, 7));
}

void chooseBestLevel(ContextModel& model, int coded, int topLevel, CodedByteCounts counts) {
    const int top = model.activeLevels - 1;
    model.bestLevel = top;
    const std::uint8_t* n = model.base + nodeAt(model, top);
    const int k = entriesAt(model, top);
    if (k > 0 && node::symbolAt(n, 0) == coded && node::countAt(n, k, 0) >= 1.0f) {
        return;
    }
    if (topLevel < 0) return;
    int kept = -1;
    float keptValue = 0.0f;
    for (int j = topLevel; j >= 0; --j) {
        const float v = counts.at(j);
        if (v > keptValue) {
            keptValue = v;
            kept = j;
        }
    }
    if (kept >= 0) model.bestLevel = kept;
}

namespace {

// advanceContexts' body, built twice: once for the baseline CPU and once for AVX2, so
// that the wide count decay is inlined into the level loop instead of being called
// for every level.
template <bool Wide>
__attribute__((always_inline)) inline void advanceContextsAs(ContextModel& model, int coded) {
    LevelPass pass = levelPass(model);
    // One level: its update, then the fetch of its successor. `column` is the level's
    // column of the rate rows, min(level, 7): the loops below pass it as a constant
    // for the levels from 7 up, which are most of them in deep contexts.
    const auto step = [&](int level, int column) __attribute__((always_inline)) {
        Ref r = updateOneLevel<Wide>(model, pass, coded, level, column);
        model.contextStack[level + 1] = r;
        if (r == layout::none) {
            // Lowered at once, inside the pass: the levels still to be updated read
            // it for their rates (updateOneLevel), as the format has it. At level 0
            // none are left, and activeLevels 0 would index the rate rows at -1.
            model.activeLevels = level;
            if (level > 0) pass = levelPass(model);
            return;
        }
        // The slot lies in the node just updated, so it is in cache; the node behind
        // it is the next byte's context one level up. Lower levels never write into
        // it, so it can be resolved now, and its first three lines (all of a node of
        // up to 12 entries) fetched while the remaining levels are updated. The next
        // byte reads them all; asking for them now lets their misses overlap instead
        // of stalling the weighting and the update.
        const Ref next = loadRef(pass.base + r);
        __builtin_prefetch(pass.base + next);
        __builtin_prefetch(pass.base + next + 64);
        __builtin_prefetch(pass.base + next + 128);
        model.levelNode[std::size_t(level) + 1] = next;
        // Its entry count from the page class table, whose few lines stay in cache
        // (the page words it replaces cost a line each, fetched for every level).
        // Read here, while `next` is in a register, rather than in a pass of its
        // own after the loop: nothing later in this pass moves that node.
        model.levelEntries[std::size_t(level) + 1] = classOfChild(pass.base, next);
    };
    int level = model.activeLevels - 1;
    for (; level >= 7; --level) step(level, 7);
    for (; level >= 0; --level) step(level, level);
    model.activeLevels = std::min(model.levelLimit, model.activeLevels + 1);
}

#if defined(ZEM_WIDE_VECTORS)
__attribute__((target("avx2"))) void advanceContextsWide(ContextModel& model, int coded) {
    advanceContextsAs<true>(model, coded);
}
#endif

} // namespace

void advanceContexts(ContextModel& model, int coded) {
#if defined(ZEM_WIDE_VECTORS)
    if (model.wideVectors) {
        advanceContextsWide(model, coded);
        return;
    }
#endif
    advanceContextsAs<false>(model, coded);
}

} // namespace zem
