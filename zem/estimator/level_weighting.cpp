// The weight and spread pass over the active levels.
#include "zem/estimator/level_weighting.h"

#include "zem/estimator/estimator_constants.h"
#include "zem/model/context_node.h"

#include <algorithm>

namespace zem {

void prepareWeights(LevelWeights& lw, const ContextModel& model, const float* reciprocals,
                    std::uint32_t pos) {
    const TunedTables& tables = *model.tables;
    const int n = model.activeLevels;
    lw.levels = n;
    const int weightRow = weightTableRow(n);
    const int spreadRow = spreadTableRow(n);
    // The escape mass does not depend on the weights, so the spread's running sum
    // can start before them and both sums run in the same pass: c and acc are two
    // separate chains, each added in level order as before.
    lw.escapeMass = 1.0 / (double(pos) + 1.0) + escapeFloor;
    lw.uniformShare = lw.escapeMass * uniformShareFactor;
    double acc = lw.uniformShare;
    lw.spreadSumStore[0] = float(acc);
    double c = 0.0;
    // One pass over the levels, bounded by the first loads of each level's node
    // header and by the division.
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* nd = model.base + nodeAt(model, i);
        const int entries = entriesAt(model, i);
        const int single = entries == 1 ? 1 : 0; // the node holds one symbol
        const int j = std::min(i, 7);
        const double a = tables.foundBias[single][weightRow][j];
        const double g = tables.foundGain[single][weightRow][j];
        const double p = tables.probeBias[single][weightRow][j];
        const double b = tables.bestBias[single][weightRow][j];
        const double numerator = (g * double(loadFloat(nd + node::foundCount)) + a) *
                                 (double(loadFloat(nd + node::bestCount)) + b);
        const double denominator = (double(loadFloat(nd + node::probeCount)) + p) *
                                   (double(loadFloat(nd + node::useCount)) + b);
        double weight = numerator / denominator;
        if (!(weight >= 0.0)) weight = 0.0;
        c = c + weight;
        // The spread takes the weight as stored, rounded to float.
        const double w = double(float(weight));
        const double x = tables.spreadShare[single][spreadRow][j];
        lw.levelWeight[std::size_t(i)] = float(w * (1.0 - x));
        acc = acc + (x * w) * double(reciprocals[entries]);
        lw.spreadSumStore[std::size_t(i) + 1] = float(acc);
    }
    lw.totalMass = c + lw.escapeMass;
    lw.spreadTotal = acc;
}

} // namespace zem
