// The tunable constants of zem's model and estimator, in one place.
//
// Two families live here: the decay rates of the context statistics (read by the
// model) and the five level tables that turn a node's statistics into a level
// weight (read by the estimator). They sit below both so that neither reaches into
// the other. The values are part of the file format: a file decodes only with the
// tables that made it. The core reads them through a TunedTables reference, so a
// tuning program can hand it candidates while the program keeps these constants.
#pragma once

#include <array>

namespace zem {

// Decay rates indexed [b][a][l]: b = min(bestLevel, 7), a = min(activeLevels - 1, 7),
// l = min(level, 7). Entries with b > a are 0 (no decay); entries with l > a are never read.
using RateTable = std::array<std::array<std::array<float, 8>, 8>, 8>;
// Level tables indexed [f][m][j]: f = 1 for a node holding a single symbol, m = the
// row of the active level count (weightTableRow or spreadTableRow below, by table),
// j = min(level, 7).
using LevelTable = std::array<std::array<std::array<float, 8>, 9>, 2>;

// The row m for n active levels. The four tables of the level weight read row
// min(n, 8), 1..8 (row 0 is never read); spreadShare reads row min(n - 1, 8), 0..8,
// one lower, so that a lone root has a row of its own.
inline constexpr int weightTableRow(int activeLevels) {
    return activeLevels < 8 ? activeLevels : 8;
}
inline constexpr int spreadTableRow(int activeLevels) {
    return activeLevels - 1 < 8 ? activeLevels - 1 : 8;
}

struct TunedTables {
    RateTable useRates;     // decays useCount and bestCount
    RateTable probeRates;   // decays probeCount
    RateTable foundRates;   // decays foundCount
    LevelTable foundBias;   // additive term of the found ratio
    LevelTable foundGain;   // multiplier of foundCount in the found ratio
    LevelTable probeBias;   // added to probeCount
    LevelTable bestBias;    // added to bestCount and useCount
    LevelTable spreadShare; // share of a level's weight spread evenly over its symbols
};

// The program's tables.
const TunedTables& defaultTunedTables();

} // namespace zem
