// The weight and spread pass over the active levels.
#include "zem/estimator/level_weighting.h"

#include "zem/estimator/estimator_constants.h"
#include "zem/model/context_node.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zem {
namespace {

// Regroups the level tables; the values are the tables' own, widened exactly.
// Kept out of line: it runs once per run, and inlined it would crowd the pass.
[[gnu::noinline, gnu::cold]] void fillConstants(LevelConstantTable& t, const TunedTables& tables,
                                                const float* reciprocals) {
    for (int set = 0; set < LevelConstantTable::rowSets; ++set) {
        const int n = set + 1; // any n >= 9 reads the rows of n = 9
        const int weightRow = weightTableRow(n);
        const int spreadRow = spreadTableRow(n);
        for (int j = 0; j < 8; ++j) {
            for (int single = 0; single < 2; ++single) {
                LevelConstants& k = t.at[std::size_t((set * 8 + j) * 2 + single)];
                k.gain = tables.foundGain[single][weightRow][j];
                k.probe = tables.probeBias[single][weightRow][j];
                k.found = tables.foundBias[single][weightRow][j];
                k.best = tables.bestBias[single][weightRow][j];
                k.best2 = k.best;
                k.spread = tables.spreadShare[single][spreadRow][j];
                k.keep = 1.0 - k.spread;
            }
        }
    }
    for (std::size_t e = 0; e < t.reciprocal.size(); ++e) t.reciprocal[e] = reciprocals[e];
    t.source = &tables;
    t.reciprocalSource = reciprocals;
}

#if defined(ZEM_WIDE_VECTORS)
#include <immintrin.h>

// Where the wide pass leaves off: the next level and the two running sums.
struct WideStop {
    int level;
    double c, acc;
};

// The levels from `i` on that all read one column pair (`pair`: a node of several
// symbols, then of one), four at a time in AVX2, for CPUs that have it; stops where
// fewer than four are left for the scalar pass. Each lane does the scalar pass's operations
// on its level with the same operands and one rounding each, and the two running
// sums still take one level at a time in order, so every value is the same bits.
// Bound by the division and the two sums, which stay sequential.
__attribute__((target("avx2"))) WideStop weighLevelsWide(LevelWeights& lw,
                                                         const ContextModel& model,
                                                         const LevelConstants* pair, int i, int n,
                                                         double c, double acc) {
    const LevelConstants& several = pair[0];
    const LevelConstants& one = pair[1];
    const __m256d gain[2] = {_mm256_set1_pd(several.gain), _mm256_set1_pd(one.gain)};
    const __m256d probe[2] = {_mm256_set1_pd(several.probe), _mm256_set1_pd(one.probe)};
    const __m256d found[2] = {_mm256_set1_pd(several.found), _mm256_set1_pd(one.found)};
    const __m256d best[2] = {_mm256_set1_pd(several.best), _mm256_set1_pd(one.best)};
    const __m256d spread[2] = {_mm256_set1_pd(several.spread), _mm256_set1_pd(one.spread)};
    const __m256d keep[2] = {_mm256_set1_pd(several.keep), _mm256_set1_pd(one.keep)};
    const std::uint8_t* base = model.base;
    for (; i + 4 <= n; i += 4) {
        const __m128i entries =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(model.levelEntries.data() + i));
        const __m256d single =
            _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(entries, _mm_set1_epi32(1))));
        // The four nodes' headers, transposed into one register per statistic.
        __m128 use = _mm_loadu_ps(reinterpret_cast<const float*>(base + nodeAt(model, i)));
        __m128 bestCount =
            _mm_loadu_ps(reinterpret_cast<const float*>(base + nodeAt(model, i + 1)));
        __m128 probeCount =
            _mm_loadu_ps(reinterpret_cast<const float*>(base + nodeAt(model, i + 2)));
        __m128 foundCount =
            _mm_loadu_ps(reinterpret_cast<const float*>(base + nodeAt(model, i + 3)));
        _MM_TRANSPOSE4_PS(use, bestCount, probeCount, foundCount);
        const __m256d u = _mm256_cvtps_pd(use);
        const __m256d b = _mm256_cvtps_pd(bestCount);
        const __m256d p = _mm256_cvtps_pd(probeCount);
        const __m256d f = _mm256_cvtps_pd(foundCount);
        const __m256d bestBias = _mm256_blendv_pd(best[0], best[1], single);
        // numerator = (g * found + a) * (best + b), denominator = (probe + p) * (use + b)
        const __m256d numerator = _mm256_mul_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_blendv_pd(gain[0], gain[1], single), f),
                          _mm256_blendv_pd(found[0], found[1], single)),
            _mm256_add_pd(b, bestBias));
        const __m256d denominator =
            _mm256_mul_pd(_mm256_add_pd(p, _mm256_blendv_pd(probe[0], probe[1], single)),
                          _mm256_add_pd(u, bestBias));
        __m256d weight = _mm256_div_pd(numerator, denominator);
        weight = _mm256_and_pd(weight, _mm256_cmp_pd(weight, _mm256_setzero_pd(), _CMP_GE_OQ));
        const __m128d low = _mm256_castpd256_pd128(weight);
        const __m128d high = _mm256_extractf128_pd(weight, 1);
        c = c + _mm_cvtsd_f64(low);
        c = c + _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
        c = c + _mm_cvtsd_f64(high);
        c = c + _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
        // The spread takes the weight as stored, rounded to float.
        const __m256d w = _mm256_cvtps_pd(_mm256_cvtpd_ps(weight));
        _mm_storeu_ps(
            lw.levelWeight.data() + i,
            _mm256_cvtpd_ps(_mm256_mul_pd(w, _mm256_blendv_pd(keep[0], keep[1], single))));
        const __m256d share = _mm256_mul_pd(
            _mm256_mul_pd(_mm256_blendv_pd(spread[0], spread[1], single), w),
            _mm256_mask_i32gather_pd(_mm256_setzero_pd(), lw.constants.reciprocal.data(), entries,
                                     _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8));
        const __m128d shareLow = _mm256_castpd256_pd128(share);
        const __m128d shareHigh = _mm256_extractf128_pd(share, 1);
        float* sums = lw.spreadSumStore.data() + i + 1;
        acc = acc + _mm_cvtsd_f64(shareLow);
        sums[0] = float(acc);
        acc = acc + _mm_cvtsd_f64(_mm_unpackhi_pd(shareLow, shareLow));
        sums[1] = float(acc);
        acc = acc + _mm_cvtsd_f64(shareHigh);
        sums[2] = float(acc);
        acc = acc + _mm_cvtsd_f64(_mm_unpackhi_pd(shareHigh, shareHigh));
        sums[3] = float(acc);
    }
    return {i, c, acc};
}
#endif

} // namespace

void prepareWeights(LevelWeights& lw, const ContextModel& model, const float* reciprocals,
                    std::uint32_t pos) {
    if (lw.constants.source != model.tables || lw.constants.reciprocalSource != reciprocals)
        fillConstants(lw.constants, *model.tables, reciprocals);
    const int n = model.activeLevels;
    lw.levels = n;
    const LevelConstants* row =
        lw.constants.at.data() + (std::clamp(n, 1, LevelConstantTable::rowSets) - 1) * 16;
    // The escape mass does not depend on the weights, so the spread's running sum
    // can start before them and both sums run in the same pass: c and acc are two
    // separate chains, each added in level order as before.
    lw.escapeMass = 1.0 / (double(pos) + 1.0) + escapeFloor;
    lw.uniformShare = lw.escapeMass * uniformShareFactor;
    double acc = lw.uniformShare;
    lw.spreadSumStore[0] = float(acc);
    double c = 0.0;
    // One pass over the levels, bounded by the division and by the two running
    // sums, which must stay sequential. The node's four statistics come in one
    // load and both factors of the weight are formed as pairs: per lane the same
    // operands and the same single rounding as the scalar expressions
    //   numerator   = (g * found + a) * (best + b)
    //   denominator = (probe + p) * (use + b)
    const auto level = [&](int i, const LevelConstants* pair) {
        const std::uint8_t* nd = model.base + nodeAt(model, i);
        const int entries = entriesAt(model, i);
        // A choice between two addresses (one cmov), not an index made from the test.
        const LevelConstants& k = entries == 1 ? pair[1] : pair[0];
#if defined(__SSE2__)
        static_assert(node::useCount == 0 && node::bestCount == 4 && node::probeCount == 8 &&
                      node::foundCount == 12);
        const __m128 header = _mm_loadu_ps(reinterpret_cast<const float*>(nd));
        const __m128d useBest = _mm_cvtps_pd(header);
        const __m128d probeFound = _mm_cvtps_pd(_mm_movehl_ps(header, header));
        const __m128d left =
            _mm_add_pd(_mm_mul_pd(probeFound, _mm_load_pd(&k.one)), _mm_load_pd(&k.probe));
        const __m128d right = _mm_add_pd(useBest, _mm_load_pd(&k.best));
        const __m128d ratio = _mm_mul_pd(left, right); // [denominator, numerator]
        double weight = _mm_cvtsd_f64(_mm_div_sd(_mm_unpackhi_pd(ratio, ratio), ratio));
#else
        const double numerator = (k.gain * double(loadFloat(nd + node::foundCount)) + k.found) *
                                 (double(loadFloat(nd + node::bestCount)) + k.best);
        const double denominator = (double(loadFloat(nd + node::probeCount)) + k.probe) *
                                   (double(loadFloat(nd + node::useCount)) + k.best);
        double weight = numerator / denominator;
#endif
        if (!(weight >= 0.0)) weight = 0.0;
        c = c + weight;
        // The spread takes the weight as stored, rounded to float.
        const double w = double(float(weight));
        lw.levelWeight[std::size_t(i)] = float(w * k.keep);
        acc = acc + (k.spread * w) * lw.constants.reciprocal[std::size_t(entries)];
        lw.spreadSumStore[std::size_t(i) + 1] = float(acc);
    };
    // Levels 0..6 each have a column of their own; every level from 7 on reads column 7.
    const int ownColumns = std::min(n, 7);
    int i = 0;
    for (; i < ownColumns; ++i) level(i, row + 2 * i);
#if defined(ZEM_WIDE_VECTORS)
    if (model.wideVectors && n - i >= 4) {
        const WideStop stop = weighLevelsWide(lw, model, row + 14, i, n, c, acc);
        i = stop.level;
        c = stop.c;
        acc = stop.acc;
    }
#endif
    for (; i < n; ++i) level(i, row + 14);
    lw.totalMass = c + lw.escapeMass;
    lw.spreadTotal = acc;
}

} // namespace zem
