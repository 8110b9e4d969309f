// Level weighting: which table cells a level reads, the weight formula and the
// escape mass.
#include "tests/zem/model/model_fixture.h"
#include "zem/estimator/estimator_constants.h"
#include "zem/estimator/level_weighting.h"

#include <gtest/gtest.h>

using namespace zem;
using zemtest::ModelFixture;
using zemtest::stat;

namespace {
// Tables whose every cell is huge but the ones a single active root may read.
TunedTables singleLevelTables() {
    TunedTables t = defaultTunedTables();
    for (LevelTable* table :
         {&t.foundBias, &t.foundGain, &t.probeBias, &t.bestBias, &t.spreadShare}) {
        for (auto& f : *table)
            for (auto& row : f) row.fill(1000.0f);
    }
    t.foundBias[1][1][0] = 0.5f;
    t.foundGain[1][1][0] = 0.25f;
    t.probeBias[1][1][0] = 0.125f;
    t.bestBias[1][1][0] = 0.0625f;
    t.spreadShare[1][0][0] = 0.375f;
    return t;
}
} // namespace

TEST(LevelWeighting, OneActiveLevelReadsRowOneColumnZeroAndSpreadRowZero) {
    const TunedTables tables = singleLevelTables();
    ModelFixture f("ab", 1024, 257, tables);
    f.advance(0); // the root now holds one symbol: f = 1
    Reciprocals rec;
    LevelWeights lw;
    prepareWeights(lw, f.model, tables, rec.value.data(), 1);
    const std::uint8_t* root = f.root();
    const double w =
        (0.25 * stat(root, node::foundCount) + 0.5) * (stat(root, node::bestCount) + 0.0625) /
        ((stat(root, node::probeCount) + 0.125) * (stat(root, node::useCount) + 0.0625));
    EXPECT_EQ(lw.levels, 1);
    EXPECT_EQ(lw.totalMass, w + lw.escapeMass);
    EXPECT_EQ(lw.levelWeight[0], float(double(float(w)) * (1.0 - 0.375)));
    EXPECT_EQ(lw.spreadTotal, lw.uniformShare + (0.375 * double(float(w))) * 1.0);
    EXPECT_EQ(lw.spreadSum(-1), float(lw.uniformShare));
}

TEST(LevelWeighting, EscapeMassShrinksWithThePosition) {
    ModelFixture f("ab");
    f.advance(0);
    Reciprocals rec;
    LevelWeights lw;
    prepareWeights(lw, f.model, defaultTunedTables(), rec.value.data(), 1);
    EXPECT_DOUBLE_EQ(lw.escapeMass, 0.5001);
    EXPECT_EQ(lw.uniformShare, lw.escapeMass * 0.00390625);
    prepareWeights(lw, f.model, defaultTunedTables(), rec.value.data(), 999999);
    EXPECT_DOUBLE_EQ(lw.escapeMass, 0.000001 + 0.0001);
}

TEST(LevelWeighting, ReciprocalsAreFloatsOfOneOverI) {
    Reciprocals rec;
    EXPECT_EQ(rec.value[0], 0.0f);
    EXPECT_EQ(rec.value[1], 1.0f);
    EXPECT_EQ(rec.value[3], float(1.0 / 3.0));
    EXPECT_EQ(rec.value[256], 0.00390625f);
}
