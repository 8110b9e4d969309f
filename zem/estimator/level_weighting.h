// Level weighting and symbol mixing: turns the nodes of all active levels into one
// mass per byte value.
//
// Each level's weight is the product of two smoothed ratios of its node's
// statistics (how often the level was best, how often the byte was already there).
// Part of it is spread evenly over the node's symbols, the rest in proportion to
// their counts, and a small escape mass keeps every byte value above zero. Every
// operation is one double rounding, in a fixed order, because the decoder must
// reproduce the masses to the bit.
#pragma once

#include "zem/model/context_model.h"

#include <array>
#include <cstdint>

namespace zem {

// One level's five table values, already widened to double (float to double is
// exact), laid out so that the weight pass works on pairs: [1, g] and [p, a] act
// on a node's [probeCount, foundCount], [b, b] on its [useCount, bestCount].
struct alignas(16) LevelConstants {
    double one = 1.0;  // probeCount's factor: x * 1 is x, so that lane is the plain count
    double gain = 0;   // foundGain
    double probe = 0;  // probeBias
    double found = 0;  // foundBias
    double best = 0;   // bestBias, added to useCount
    double best2 = 0;  // bestBias again, added to bestCount
    double spread = 0; // spreadShare x
    double keep = 0;   // 1 - x, rounded once as the pass used to
};

// The level tables of one run regrouped by what the weight pass looks up: the
// rows read for n active levels depend only on min(n, 9), so there are nine row
// sets, each of 8 level columns by 2 (whether the node holds a single symbol).
struct LevelConstantTable {
    static constexpr int rowSets = 9;
    const TunedTables* source = nullptr; // the tables these were taken from
    std::array<LevelConstants, std::size_t(rowSets) * 8 * 2> at{};
    const float* reciprocalSource = nullptr; // the reciprocals widened below
    std::array<double, 257> reciprocal{};    // 1/entries as the float table holds it, widened
};

// The per-byte working state, sized once for the largest number of levels.
struct LevelWeights {
    std::array<float, maxLevels> levelWeight{};        // weight, then the part shared by counts
    std::array<float, maxLevels + 1> spreadSumStore{}; // spreadSum[i] lives at index i + 1
    double escapeMass = 0;                             // 1/(pos + 1) + 0.0001
    double uniformShare = 0;                           // escapeMass / 256
    double totalMass = 0;                              // the level weights plus escapeMass
    double spreadTotal = 0;       // unrounded final value of the spread running sum
    int levels = 0;               // n, the active levels of this byte
    LevelConstantTable constants; // filled from the model's tables at the first byte

    float spreadSum(int level) const { return spreadSumStore[std::size_t(level + 1)]; }
};

// Fills the weights of the active levels' nodes (as the model keeps them beside
// their slots) for the byte at `pos`, from the level tables the model was given.
void prepareWeights(LevelWeights& lw, const ContextModel& model, const float* reciprocals,
                    std::uint32_t pos);

} // namespace zem
