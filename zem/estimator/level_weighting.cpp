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
        const LevelConstants& k = pair[entries == 1 ? 1 : 0];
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
    for (; i < n; ++i) level(i, row + 14);
    lw.totalMass = c + lw.escapeMass;
    lw.spreadTotal = acc;
}

} // namespace zem
