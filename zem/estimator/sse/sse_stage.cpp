// Making the secondary estimation stages and their lookup, one double rounding
// per operation in a fixed order so that the decoder's stages evolve identically;
// the update, under the same rule, is inline in the header.
#include "zem/estimator/sse/sse_stage.h"

#include "zem/estimator/estimator_constants.h"
#include "zem/estimator/nearest_integer.h"
#include "zem/model/context_node.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {
namespace {

constexpr float stageWeightAtCreation = 50.0f;

// The identity map sampled at 0, 1/6, ..., 1: k times the float nearest 1/6,
// rounded to float (so 5/6 is one unit above the float nearest 5/6).
constexpr std::uint32_t identityPointBits[ssePoints] = {
    0x00000000u, 0x3E2AAAABu, 0x3EAAAAABu, 0x3F000000u, 0x3F2AAAABu, 0x3F555556u, 0x3F800000u};

// A byte value of 65 ('A') or more counts as a letter: one comparison that takes in
// both cases and every byte above 127 (the bytes of UTF-8 letters among them) and
// leaves out digits, spaces and most punctuation.
constexpr int firstLetter = 65;
bool countsAsLetter(int v) {
    return v >= firstLetter;
}

// Ranks from this one on use order bucket 0 whatever the candidate's order; they
// are reached only when sseDepth is above its default of 5.
constexpr int ranksWithOrderBucket = 6;

// orderBucket by k, the number of levels holding a candidate: k of 1..9 reads entry
// k - 1, k = 0 (held by none) and k of 10 or more read entry 9, so one clamp of k
// (taken as unsigned) picks the entry.
constexpr std::array<int, 11> orderBucketOfK = {
    orderBucket[9], orderBucket[0], orderBucket[1], orderBucket[2], orderBucket[3], orderBucket[4],
    orderBucket[5], orderBucket[6], orderBucket[7], orderBucket[8], orderBucket[9]};

// Whether each of the six levels below level k (k >= 6) has entries, which
// almost always holds: the fronts can then be read without a test per level. On
// SSE2 the six counts are compared with zero in two overlapping loads of four.
bool sixLevelsHold(const std::int32_t* entriesDown) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i nearer = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entriesDown - 4));
    const __m128i farther = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entriesDown - 6));
    return _mm_movemask_epi8(
               _mm_or_si128(_mm_cmpeq_epi32(nearer, zero), _mm_cmpeq_epi32(farther, zero))) == 0;
#else
    for (int down = 1; down <= 6; ++down) {
        if (entriesDown[-down] == 0) return false;
    }
    return true;
#endif
}

// Gives a row its starting contents: the identity curve, every weight 50.
void prepareRow(SseStage& s, int row) {
    float* curve = s.curve + std::size_t(row) * ssePoints;
    float* weights = s.weightTable + std::size_t(row) * ssePoints;
    for (int p = 0; p < ssePoints; ++p) {
        curve[p] = std::bit_cast<float>(identityPointBits[p]);
        weights[p] = stageWeightAtCreation;
    }
    s.rowReady[row] = 1;
}

} // namespace

bool createSseStages(SseStages& stages, int depth) {
    stages.stage.assign(std::size_t(depth), SseStage{});
    if (depth == 0) return true;
    const std::size_t stageBytes = 2 * sseTableFloats * sizeof(float) + std::size_t(sseRows);
    const std::size_t bytes = std::size_t(depth) * stageBytes;
    const bool reused = stages.memory.size() >= bytes;
    if (!reused) {
        stages.memory = platform::MappedArea(bytes); // zero-filled: no row is ready
        if (!stages.memory.ok()) return false;
    }
    for (int r = 0; r < depth; ++r) {
        SseStage& s = stages.stage[std::size_t(r)];
        std::uint8_t* at = stages.memory.data() + std::size_t(r) * stageBytes;
        s.stageIndex = r;
        s.curve = reinterpret_cast<float*>(at);
        s.weightTable = s.curve + sseTableFloats;
        s.rowReady = reinterpret_cast<std::uint8_t*>(s.weightTable + sseTableFloats);
        if (reused) std::memset(s.rowReady, 0, std::size_t(sseRows));
    }
    return true;
}

namespace {

// The probability at x on the curve of `row`, which is ready; remembers the
// segment for the update.
double interpolate(SseStage& s, int row, float x, int c) {
    // x in [0, 1] (the coder clamps it) puts y = 6x - 0.5 in [-0.5, 5.5]; j is its
    // nearest integer, ties to even, kept to the six segments. The fraction
    // subtracts j as a double, exactly.
    const double x6 = double(x) * 6.0;
    int j = nearestInteger(x6 - 0.5);
    if (j < 0) j = 0;
    if (j > 5) j = 5;
    const double fraction = x6 - double(j);
    const std::uint32_t cell = std::uint32_t(row) * ssePoints + std::uint32_t(j);
    const float* point = s.curve + cell;
    double p = (1.0 - fraction) * double(point[0]) + fraction * double(point[1]);
    if (!(p >= 0.0)) p = 0.0;
    if (p > 1.0) p = 1.0;
    s.candidate = static_cast<std::uint8_t>(c);
    s.fraction = float(fraction);
    s.output = float(p);
    s.cell = cell;
    s.used = 1;
    return p;
}

// A lookup that reaches a row for the first time prepares it, then interpolates.
// Out of line and entered by a tail call, so that the usual lookup keeps nothing
// across a call and needs no stack frame.
[[gnu::cold, gnu::noinline]] double lookupInNewRow(SseStage& s, int row, float x, int c) {
    prepareRow(s, row);
    return interpolate(s, row, x, c);
}

// Two paths, rank 0 and the other ranks, so that neither tests the rank again;
// rank 0 also reads a sixth front and its top context's leading count. Bounded by
// the front reads: up to six loads of a level's node and entry count, then of the
// node's first symbol, each a likely cache miss on a deep model.
template <bool rankZero>
double lookupAt(SseStage& s, const ContextModel& model, int k, int n, float x, int c) {
    const std::uint8_t* base = model.base;
    // The levels counted down from level k: entriesDown[-1] and nodesDown[-1] are
    // level k - 1's number of entries and node, so that each front reads at a fixed
    // offset.
    const std::int32_t* entriesDown = model.levelEntries.data() + k;
    const Ref* nodesDown = model.levelNode.data() + k;
    // Whether c is the latest symbol of the context `down` levels below level k
    // (never for a node without entries).
    auto isFrontAt = [&](int down) {
        if (entriesDown[-down] == 0) [[unlikely]]
            return 0;
        return node::symbolAt(base + nodesDown[-down], 0) == c ? 1 : 0;
    };

    int row = orderBucketOfK[std::min(unsigned(k), unsigned(orderBucketOfK.size() - 1))];
    if (!rankZero && s.stageIndex >= ranksWithOrderBucket) row = 0;
    // The neighbour byte: for rank 0 the byte coded before the last one, for the
    // other ranks the latest symbol of the top context.
    int e;
    if constexpr (rankZero) {
        e = s.byteBeforeLast;
    } else {
        e = entriesAt(model, n - 1) != 0 ? node::symbolAt(base + zem::nodeAt(model, n - 1), 0) : -1;
    }
    const int lastIsLetter = int(countsAsLetter(s.lastByte));
    const int cIsLetter = int(countsAsLetter(c));
    row += 8 * (((cIsLetter + int(countsAsLetter(e))) & -lastIsLetter) + cIsLetter);

    // Whether c is the latest symbol of each context holding it, from its highest
    // (level k - 1) down. The highest two give a bit each; the next four are summed
    // into `furtherFronts`, 0..4, the sixth consulted by rank 0 only. A context
    // that is not there counts 0 among the nearer two of the four and 1 among the
    // farther two, so a candidate of order 0 reads 2: these defaults are part of
    // the format, since they decide which curve a byte trains. Nearly every
    // candidate is held by six levels or more and takes the first branch.
    if (k >= 6 && sixLevelsHold(entriesDown)) [[likely]] {
        auto frontIs = [&](int down) {
            return node::symbolAt(base + nodesDown[-down], 0) == c ? 1 : 0;
        };
        const int furtherFronts =
            frontIs(3) + frontIs(4) + frontIs(5) + (rankZero ? frontIs(6) : 1);
        row += 32 * frontIs(1) + 64 * frontIs(2) + 128 * furtherFronts;
    } else {
        // The cases fall through from the deepest context consulted, each adding
        // its level.
        int frontAtTop = 0, frontOneBelow = 0, furtherFronts = 2;
        switch (k >= 6 ? 6 : k) {
        case 6:
            if constexpr (rankZero) furtherFronts += isFrontAt(6) - 1;
            [[fallthrough]];
        case 5:
            furtherFronts += isFrontAt(5) - 1;
            [[fallthrough]];
        case 4:
            furtherFronts += isFrontAt(4);
            [[fallthrough]];
        case 3:
            furtherFronts += isFrontAt(3);
            [[fallthrough]];
        case 2:
            frontOneBelow = isFrontAt(2);
            [[fallthrough]];
        case 1:
            frontAtTop = isFrontAt(1);
            break;
        default:
            break;
        }
        row += 32 * frontAtTop + 64 * frontOneBelow + 128 * furtherFronts;
    }
    if constexpr (rankZero) {
        // Whether its candidate was the byte last time, and whether the candidate's
        // highest context gives its latest symbol a count of exactly 1 (as a context
        // that has only ever seen one symbol does); the count is compared by its
        // bits, which only 1.0f has.
        int certainAtTop = 0;
        if (k >= 1 && entriesDown[-1] > 0) {
            certainAtTop = std::bit_cast<std::uint32_t>(
                               node::countAt(base + nodesDown[-1], entriesDown[-1], 0)) ==
                           std::bit_cast<std::uint32_t>(1.0f);
        }
        row += 1024 * s.lastWasHit + 2048 * certainAtTop;
    }

    if (!s.rowReady[row]) [[unlikely]]
        return lookupInNewRow(s, row, x, c);
    return interpolate(s, row, x, c);
}

} // namespace

double lookup(SseStage& s, const ContextModel& model, int k, int n, float x, int c) {
    return s.stageIndex == 0 ? lookupAt<true>(s, model, k, n, x, c)
                             : lookupAt<false>(s, model, k, n, x, c);
}

} // namespace zem
