// The weight and spread passes over the active levels.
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
    double c = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t* nd = model.base + nodeAt(model, i);
        const int single = entriesAt(model, i) == 1 ? 1 : 0; // the node holds one symbol
        const int j = std::min(i, 7);
        const double a = tables.foundBias[single][weightRow][j];
        const double g = tables.foundGain[single][weightRow][j];
        const double p = tables.probeBias[single][weightRow][j];
        const double b = tables.bestBias[single][weightRow][j];
        const double numerator = (g * double(loadFloat(nd + node::foundCount)) + a) *
                                 (double(loadFloat(nd + node::bestCount)) + b);
        const double denominator = (double(loadFloat(nd + node::probeCount)) + p) *
                                   (double(loadFloat(nd + node::useCount)) + b);
        double w = numerator / denominator;
        if (!(w >= 0.0)) w = 0.0;
        lw.levelWeight[std::size_t(i)] = float(w);
        c = c + w;
    }

    lw.escapeMass = 1.0 / (double(pos) + 1.0) + escapeFloor;
    lw.totalMass = c + lw.escapeMass;
    lw.uniformShare = lw.escapeMass * uniformShareFactor;

    double acc = lw.uniformShare;
    lw.spreadSumStore[0] = float(acc);
    const int spreadRow = spreadTableRow(n);
    for (int i = 0; i < n; ++i) {
        const int entries = entriesAt(model, i);
        const int single = entries == 1 ? 1 : 0;
        const double x = tables.spreadShare[single][spreadRow][std::min(i, 7)];
        const double w = lw.levelWeight[std::size_t(i)];
        lw.levelWeight[std::size_t(i)] = float(w * (1.0 - x));
        acc = acc + (x * w) * double(reciprocals[entries]);
        lw.spreadSumStore[std::size_t(i) + 1] = float(acc);
    }
    lw.spreadTotal = acc;
}

} // namespace zem
