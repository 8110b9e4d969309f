// Level weighting: which table cells a level reads, the weight formula and the
// escape mass.
#include "tests/support/test_inputs.h"
#include "tests/zem/model/model_fixture.h"
#include "zem/estimator/estimator_constants.h"
#include "zem/estimator/level_weighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <string>

using namespace zem;
using zemtest::bits;
using zemtest::ModelFixture;
using zemtest::stat;

namespace {
// Weights are part of the format, so they are compared bit for bit.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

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
    prepareWeights(lw, f.model, rec.value.data(), 1);
    const std::uint8_t* root = f.root();
    const double w =
        (0.25 * stat(root, node::foundCount) + 0.5) * (stat(root, node::bestCount) + 0.0625) /
        ((stat(root, node::probeCount) + 0.125) * (stat(root, node::useCount) + 0.0625));
    EXPECT_EQ(lw.levels, 1);
    EXPECT_EQ(bits(lw.totalMass), bits(w + lw.escapeMass));
    EXPECT_EQ(bits(lw.levelWeight[0]), bits(float(double(float(w)) * (1.0 - 0.375))));
    EXPECT_EQ(bits(lw.spreadTotal), bits(lw.uniformShare + (0.375 * double(float(w))) * 1.0));
    EXPECT_EQ(bits(lw.spreadSum(-1)), bits(float(lw.uniformShare)));
}

TEST(LevelWeighting, EscapeMassShrinksWithThePosition) {
    ModelFixture f("ab");
    f.advance(0);
    Reciprocals rec;
    LevelWeights lw;
    prepareWeights(lw, f.model, rec.value.data(), 1);
    // 1 / (position + 1) + 0.0001 in double: the double nearest 0.5001.
    EXPECT_EQ(bits(lw.escapeMass), bits(0x1.000d1b71758e2p-1));
    EXPECT_EQ(bits(lw.uniformShare), bits(0x1.000d1b71758e2p-9)); // a 256th of it
    prepareWeights(lw, f.model, rec.value.data(), 999999);
    EXPECT_EQ(bits(lw.escapeMass), bits(0x1.a79fec99f1ae3p-14)); // nearest 0.000101
}

TEST(LevelWeighting, ReciprocalsAreFloatsOfOneOverI) {
    Reciprocals rec;
    EXPECT_EQ(bits(rec.value[0]), bits(0.0f)); // +0, not -0
    EXPECT_EQ(bits(rec.value[1]), bits(1.0f));
    EXPECT_EQ(bits(rec.value[3]), bits(float(1.0 / 3.0)));
    EXPECT_EQ(bits(rec.value[256]), bits(0.00390625f));
}

TEST(LevelWeighting, WideAndScalarPassesGiveTheSameBits) {
    // A CPU with AVX2 weighs the levels from 7 on four at a time; the scalar pass
    // must give the same values. Text with long repeats reaches dozens of levels,
    // with nodes of one and of several symbols among them.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU runs the scalar pass only";
    const testinputs::Bytes input = testinputs::textLike(20000, 3);
    ModelFixture f(std::string(input.begin(), input.end()));
    const Reciprocals reciprocals;
    LevelWeights wide, scalar;
    int deepest = 0;
    for (std::uint32_t p = 0; p < input.size(); ++p) {
        f.model.wideVectors = true;
        prepareWeights(wide, f.model, reciprocals.value.data(), p);
        f.model.wideVectors = false;
        prepareWeights(scalar, f.model, reciprocals.value.data(), p);
        const int n = f.model.activeLevels;
        deepest = std::max(deepest, n);
        ASSERT_EQ(bits(wide.totalMass), bits(scalar.totalMass)) << "byte " << p;
        ASSERT_EQ(bits(wide.spreadTotal), bits(scalar.spreadTotal)) << "byte " << p;
        for (int l = 0; l < n; ++l) {
            ASSERT_EQ(bits(wide.levelWeight[std::size_t(l)]),
                      bits(scalar.levelWeight[std::size_t(l)]))
                << "byte " << p << " level " << l;
            ASSERT_EQ(bits(wide.spreadSum(l)), bits(scalar.spreadSum(l)))
                << "byte " << p << " level " << l;
        }
        f.advance(p);
    }
    EXPECT_GE(deepest, 20); // the wide pass ran over several groups of four
}
