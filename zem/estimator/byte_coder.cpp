// Front phase, list phase, shares and the model update for one byte.
//
// Shares carry a guard for float roundings that could make the remaining masses
// exceed what is left: x is clamped to [0, 1], every size is at least 1 and every
// upper end leaves one unit for each later candidate, so no upper end passes the
// coder's total. Balanced masses never reach the guard, so ordinary bytes are
// coded as without it; encoder and decoder apply it alike.
#include "zem/estimator/byte_coder.h"

#include "zem/estimator/nearest_integer.h"
#include "zem/model/context_node.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {
namespace {

// A node of one entry: even the last of its page has the 16 bytes from its symbol
// before the page's end. The root, the only node of no entries, is the first node
// of its page.
static_assert(layout::pageClassBytes + nodesPerPage(1) * nodeSize(1) - nodeSize(1) + node::symbols +
                      16 <=
                  layout::pageBytes,
              "a search of a one-entry node stays in its page");
static_assert(layout::pageClassBytes + node::symbols + 16 <= layout::pageBytes,
              "a search of the root stays in its page");

// One byte value looked up in node after node. Bounded by one compare per 16
// symbols; a node of up to 16 entries, as most are, takes one compare and no
// loop. Bytes past the symbols (the node's other runs) may match too, but only
// at positions k and above, after every real symbol, so the lowest hit is the
// entry when the node holds the value, and at or past k when it does not; a
// block without a hit reads as position 16. The loads are findSymbol's: from
// symbol i to byte i + 15, inside the node's 9k bytes of entries whenever k >= 2;
// for k = 1 and k = 0 they pass the node's end but not its page's (the assertions
// above). findSymbol (the model's search) follows the same rule in its own shape:
// a shared form cost each of them 1 to 2 % more instructions.
struct ValueSearch {
    int value;
#if defined(__SSE2__)
    __m128i wanted; // the value in every byte lane, spread as in findSymbol
    explicit ValueSearch(int c)
        : value(c),
          wanted(_mm_shuffle_epi32(
              _mm_cvtsi32_si128(static_cast<int>((std::uint32_t(c) & 0xFFu) * 0x01010101u)), 0)) {}
#else
    explicit ValueSearch(int c) : value(c) {}
#endif

#if defined(__SSE2__)
    // Bit b set where byte b of the 16 at s is the value.
    unsigned hitsAt(const std::uint8_t* s) const {
        const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(run, wanted)));
    }
#endif

    // The value's count in a node of k entries, or 0 where the node lacks it.
    // Nodes of every size take the same path, with no branch on k: the levels'
    // sizes vary from byte to byte, and a branch on them was often mispredicted.
    float countIn(const std::uint8_t* nd, int k) const {
#if defined(__SSE2__)
        const std::uint8_t* s = nd + node::symbols;
        int i = 0;
        unsigned hits = hitsAt(s);
        while (hits == 0 && k - i > 16) {
            i += 16;
            hits = hitsAt(s + i);
        }
        const int at = i + __builtin_ctz(hits | 0x10000u);
        return at < k ? node::countAt(nd, k, at) : 0.0f;
#else
        const int at = findSymbol(nd, k, value);
        return at < k ? node::countAt(nd, k, at) : 0.0f;
#endif
    }
};

// Running state of the shares of one byte.
struct Shares {
    std::int32_t scaleLeft = startingScale; // scale still to give through stages
    double massLeft = 0;                    // model mass of the candidates not yet tried
    double directRatio = 0;                 // scale per unit of mass for the direct ranks
    std::uint32_t upper = 0;                // upper end b of the shares given so far
    std::uint32_t size = 0;                 // size of the last share
};

class ByteCoding {
  public:
    ByteCoding(Estimator& est, ContextModel& model) : est_(est), model_(model), lw_(est.weights) {}

    // Gives the candidate c of rank r (byte value c, mass q, highest level h
    // holding it) its interval [upper - size, upper).
    void share(int r, double q, int h, int c) {
        std::uint32_t size;
        if (r < est_.sseDepth) {
            float x = float(q / s_.massLeft);
            if (!(x >= 0.0f)) x = 0.0f;
            if (x > 1.0f) x = 1.0f;
            double p = lookup(est_.stages.stage[std::size_t(r)], model_, h + 1, lw_.levels, x, c);
            s_.massLeft = s_.massLeft - q;
            // p is in [0, 1] (lookup clamps it, NaN to 0) and scaleLeft in
            // [0, startingScale], so their product is in [0, coderTotal].
            const std::int32_t given = nearestInteger(p * double(s_.scaleLeft));
            s_.scaleLeft -= given;
            size = std::uint32_t(given) + 1;
            stagesUsed_ = r + 1;
        } else {
            if (r == est_.sseDepth) {
                s_.directRatio = s_.massLeft > 0.0 ? double(s_.scaleLeft) / s_.massLeft : 0.0;
            }
            double v = q * s_.directRatio;
            if (!(v >= 0.0)) v = 0.0;
            if (v > double(coderTotal)) v = double(coderTotal);
            size = std::uint32_t(nearestInteger(v)) + 1;
        }
        const std::uint32_t cap = coderTotal - std::uint32_t(maxCandidates - 1 - r) - s_.upper;
        if (size > cap) size = cap;
        s_.upper += size;
        s_.size = size;
    }

    // The node of an active level and its number of entries, as the model keeps them.
    const std::uint8_t* nodeOf(int level) const { return model_.base + nodeAt(model_, level); }
    int entriesOf(int level) const { return entriesAt(model_, level); }
    // The levelCounts cell of value c at a level.
    float& countCell(int level, int c) const {
        return est_.levelCounts[std::size_t(level) * levelCountRow + std::size_t(c)];
    }
    // Value c's count at a level, searched in its node (0 where the node lacks it),
    // kept for chooseBestLevel.
    float searchedCount(int level, const ValueSearch& value) const {
        const float x = value.countIn(nodeOf(level), entriesOf(level));
        est_.searchedCounts[std::size_t(level)] = x;
        return x;
    }

    // Front-form mass of the top node's entry r; also keeps the value's count at
    // every level in searchedCounts (0 where a level lacks it). Bounded by one
    // search per level (one compare for most nodes) and the sequential sum.
    double frontMass(int r, int c) {
        const int n = lw_.levels;
        const int top = n - 1;
        const float topCount = node::countAt(nodeOf(top), entriesOf(top), r);
        est_.searchedCounts[std::size_t(top)] = topCount;
        est_.topLevelOf[std::size_t(c)] = std::int16_t(top);
        double sum = double(lw_.levelWeight[std::size_t(top)]) * double(topCount);
        const ValueSearch value(c);
        for (int l = 0; l < top; ++l) {
            const float x = searchedCount(l, value);
            sum = sum + double(x) * double(lw_.levelWeight[std::size_t(l)]);
        }
        return sum + lw_.spreadTotal;
    }

    // Builds the candidate list from every level, highest first; returns its length.
    int buildList() {
        const int n = lw_.levels;
        est_.topLevelOf.fill(-1);
        // Once the budget is spent a value can be held above a level that lacks it;
        // its cell there must read 0, never a count left by an earlier byte.
        const bool mayLackHigherValues = inclusionMayFail(model_);
        int length = 0;
        for (int l = n - 1; l >= 0; --l) {
            float* row = &countCell(l, 0);
            if (mayLackHigherValues) {
                for (int i = 0; i < length; ++i) row[est_.candidates[std::size_t(i)]] = 0.0f;
            }
            const std::uint8_t* nd = nodeOf(l);
            const int k = entriesOf(l);
            // While every growth succeeds, the values listed so far are all in this
            // node (the inclusion rule), so k - length of its entries are new. When
            // none are, only the counts are copied (binary files' low levels often
            // hold the same values). Where nearly all or nearly none are, a branch on
            // it is well predicted and cheaper; in between, new and listed values mix
            // and listIfNew does without the branch. (Only the speed depends on
            // these choices.)
            if (k == length && !mayLackHigherValues) {
                for (int i = 0; i < k; ++i) row[node::symbolAt(nd, i)] = node::countAt(nd, k, i);
            } else if (8 * length >= k && 8 * (k - length) >= k) {
                for (int i = 0; i < k; ++i) {
                    const int v = node::symbolAt(nd, i);
                    row[v] = node::countAt(nd, k, i);
                    length = listIfNew(v, l, length);
                }
            } else {
                for (int i = 0; i < k; ++i) {
                    const int v = node::symbolAt(nd, i);
                    row[v] = node::countAt(nd, k, i);
                    if (est_.topLevelOf[std::size_t(v)] == -1) {
                        est_.candidates[std::size_t(length++)] = std::uint8_t(v);
                        est_.topLevelOf[std::size_t(v)] = std::int16_t(l);
                    }
                }
            }
        }
        return length;
    }

    // Appends value v, seen at level l, to the list of `length` candidates if it is
    // not listed yet; returns the new length. Whether a value is new follows little
    // pattern a branch predictor could learn, so no branch: v is written at the next
    // place whatever it is (candidates has room for a 257th), the length grows by one
    // only for a new value, and a listed value's level is rewritten unchanged.
    int listIfNew(int v, int l, int length) const {
        const int top = est_.topLevelOf[std::size_t(v)];
        const int fresh = int(unsigned(top) >> 31); // top is -1 or a level
        est_.candidates[std::size_t(length)] = std::uint8_t(v);
        est_.topLevelOf[std::size_t(v)] = std::int16_t(top + fresh * (l + 1));
        return length + fresh;
    }

    // Makes sure the list holds rank r, scanning further levels (highest first) only
    // as far as that takes; the values no level holds follow once every level has
    // been scanned. Gives the same list, rank for rank, as buildList.
    void extendList(int r) {
        while (listLength_ <= r && nextLevel_ >= 0) {
            const int l = nextLevel_--;
            const std::uint8_t* nd = nodeOf(l);
            const int k = entriesOf(l);
            int length = listLength_;
            for (int i = 0; i < k; ++i) length = listIfNew(node::symbolAt(nd, i), l, length);
            listLength_ = length;
        }
        if (listLength_ <= r && !unheldAppended_) {
            listLength_ = appendUnheld(listLength_);
            unheldAppended_ = true;
        }
    }

    // listMass for a candidate whose counts were not copied by buildList: each
    // level's count is searched. Same terms, same order, same sum.
    double searchedMass(int c, int h) const {
        double sum = 0.0;
        const ValueSearch value(c);
        for (int l = 0; l <= h; ++l) {
            sum = sum + double(lw_.levelWeight[std::size_t(l)]) * double(searchedCount(l, value));
        }
        return double(lw_.spreadSum(h)) + sum;
    }

    // Appends every value no level holds, in increasing order.
    int appendUnheld(int length) {
        for (int v = 0; v < 256; ++v) {
            if (est_.topLevelOf[std::size_t(v)] == -1)
                est_.candidates[std::size_t(length++)] = std::uint8_t(v);
        }
        return length;
    }

    // Mass of candidate c held up to level h, from the counts buildList copied.
    // Bounded by the sequential sum; the products are formed two levels at a time
    // (each lane the scalar product, one rounding) from the weights as doubles.
    double listMass(int c, int h) const {
        const double* weight = est_.wideWeight.data();
        const float* cell = &countCell(0, c);
        double sum = 0.0;
        int l = 0;
#if defined(__SSE2__)
        for (; l < h; l += 2, cell += 2 * levelCountRow) {
            const __m128 counts =
                _mm_unpacklo_ps(_mm_load_ss(cell), _mm_load_ss(cell + levelCountRow));
            const __m128d terms = _mm_mul_pd(_mm_load_pd(weight + l), _mm_cvtps_pd(counts));
            sum = sum + _mm_cvtsd_f64(terms);
            sum = sum + _mm_cvtsd_f64(_mm_unpackhi_pd(terms, terms));
        }
#endif
        for (; l <= h; ++l, cell += levelCountRow) sum = sum + weight[l] * double(*cell);
        return double(lw_.spreadSum(h)) + sum;
    }

    // Tries candidates in rank order until `isTheByte(c, upper)` accepts one;
    // returns it, or -1 when all 256 were tried without success.
    template <class Accept> int findByte(std::uint32_t pos, Accept isTheByte) {
        prepareWeights(lw_, model_, est_.reciprocals.value.data(), pos);
        s_ = Shares{};
        s_.massLeft = lw_.totalMass;
        const int n = lw_.levels;
        const int frontCount = std::min(entriesOf(n - 1), frontEntries);
        for (int r = 0; r < frontCount; ++r) {
            const int c = node::symbolAt(nodeOf(n - 1), r);
            share(r, frontMass(r, c), n - 1, c);
            if (isTheByte(c, s_.upper, s_.size)) return c;
        }
        // The first list ranks search each level for their candidate: the byte is
        // usually among them, and building the whole list first would copy every
        // count of every level. Past them, the list and its counts are built at
        // once, which is cheaper per rank when many ranks are tried.
        est_.topLevelOf.fill(-1);
        listLength_ = 0;
        nextLevel_ = n - 1;
        unheldAppended_ = false;
        int r = frontCount;
        for (; r < frontCount + searchedRanks; ++r) {
            extendList(r);
            const int c = est_.candidates[std::size_t(r)];
            const int h = est_.topLevelOf[std::size_t(c)];
            share(r, searchedMass(c, h), h, c);
            if (isTheByte(c, s_.upper, s_.size)) return c;
        }
        if (unheldAppended_) {
            // Every rank is in the list already; the rest are held by no level.
            for (; r < maxCandidates; ++r) {
                const int c = est_.candidates[std::size_t(r)];
                const int h = est_.topLevelOf[std::size_t(c)];
                share(r, searchedMass(c, h), h, c);
                if (isTheByte(c, s_.upper, s_.size)) return c;
            }
            return -1;
        }
        lastSearched_ = false; // the byte is one of the list ranks, if any
        int length = buildList();
        // The list ranks read every weight up to their level, so they are widened
        // once here (float to double is exact) rather than once per term.
        for (int l = 0; l < n; ++l)
            est_.wideWeight[std::size_t(l)] = double(lw_.levelWeight[std::size_t(l)]);
        bool appended = false;
        for (; r < maxCandidates; ++r) {
            if (r == length && !appended) {
                length = appendUnheld(length);
                appended = true;
            }
            const int c = est_.candidates[std::size_t(r)];
            const int h = est_.topLevelOf[std::size_t(c)];
            share(r, listMass(c, h), h, c);
            if (isTheByte(c, s_.upper, s_.size)) return c;
        }
        return -1;
    }

    // Teaches the model the coded byte, then the stages that were consulted.
    void learn(int d) {
        // The byte's counts are where the search of the last candidate left them, or
        // in levelCounts once the whole list was built.
        const CodedByteCounts counts = lastSearched_
                                           ? CodedByteCounts{est_.searchedCounts.data(), 1}
                                           : CodedByteCounts{&countCell(0, d), levelCountRow};
        chooseBestLevel(model_, d, est_.topLevelOf[std::size_t(d)], counts);
        advanceContexts(model_, d);
        for (int r = 0; r < stagesUsed_; ++r) {
            SseStage& s = est_.stages.stage[std::size_t(r)];
            if (s.used) update(s, d);
        }
    }

  private:
    Estimator& est_;
    ContextModel& model_;
    LevelWeights& lw_;
    Shares s_;
    int stagesUsed_ = 0;          // stages 0..stagesUsed_-1 may await an update
    int listLength_ = 0;          // candidates listed so far by extendList
    int nextLevel_ = 0;           // next level extendList scans, -1 when all are
    bool unheldAppended_ = false; // extendList has appended the values no level holds
    // The last candidate tried was searched level by level (the front phase and the
    // searched ranks) and its counts are in est_.searchedCounts; false once the list
    // ranks are reached.
    bool lastSearched_ = true;
};

} // namespace

std::array<CandidateShare, 256> listShares(Estimator& est, ContextModel& model, std::uint32_t pos) {
    std::array<CandidateShare, 256> shares{};
    int rank = 0;
    ByteCoding coding(est, model);
    coding.findByte(pos, [&](int c, std::uint32_t upper, std::uint32_t size) {
        shares[std::size_t(rank++)] = {c, upper - size, upper};
        return false;
    });
    return shares;
}

void encodeByte(Estimator& est, ContextModel& model, RangeEncoder& coder, int byte,
                std::uint32_t pos) {
    ByteCoding coding(est, model);
    const int d = coding.findByte(pos, [&](int c, std::uint32_t upper, std::uint32_t size) {
        if (c != byte) return false;
        coder.encodeInterval(upper - size, upper);
        return true;
    });
    coding.learn(d);
}

int decodeByte(Estimator& est, ContextModel& model, RangeDecoder& coder, std::uint32_t pos) {
    ByteCoding coding(est, model);
    const std::uint32_t target = coder.decodeTarget();
    const int d = coding.findByte(pos, [&](int, std::uint32_t upper, std::uint32_t size) {
        if (upper <= target) return false;
        coder.decodeInterval(upper - size, upper);
        return true;
    });
    if (d < 0) return -1;
    model.base[model.textCursor] = std::uint8_t(d);
    coding.learn(d);
    return d;
}

} // namespace zem
