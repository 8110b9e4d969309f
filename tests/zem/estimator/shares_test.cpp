// The shares of the candidates: order, contiguity, the bound on their sum, and
// the direct ratio when no stage is used.
#include "tests/support/test_inputs.h"
#include "tests/zem/estimator/estimator_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zem;
using zemtest::EstimatorFixture;

namespace {
void expectWellFormed(const std::array<CandidateShare, 256>& shares, const std::string& where) {
    std::array<bool, 256> seen{};
    std::uint32_t upper = 0;
    for (const CandidateShare& s : shares) {
        ASSERT_EQ(s.lo, upper) << where;
        ASSERT_GT(s.hi, s.lo) << where;
        ASSERT_FALSE(seen[std::size_t(s.byte)]) << where;
        seen[std::size_t(s.byte)] = true;
        upper = s.hi;
    }
    EXPECT_LE(upper, 9'999'872u) << where;
}
} // namespace

TEST(Shares, WithoutStagesEveryShareIsItsMassTimesTheDirectRatio) {
    // A budget of one block keeps the root empty: every value is unheld, in
    // increasing order, with the mass of the uniform share alone.
    EstimatorFixture f("xy", 0, 1);
    LevelWeights lw;
    Reciprocals rec;
    prepareWeights(lw, f.model, defaultTunedTables(), rec.value.data(), 1);
    const double ratio = 9'999'488.0 / lw.totalMass;
    const auto size = std::uint32_t(std::nearbyint(double(float(lw.uniformShare)) * ratio)) + 1;
    const auto shares = f.shares(1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(shares[std::size_t(i)].byte, i);
        EXPECT_EQ(shares[std::size_t(i)].hi - shares[std::size_t(i)].lo, size) << i;
    }
}

TEST(Shares, AllCandidatesFitTheScaleAtEveryDepth) {
    const auto text = testinputs::textLike(6000);
    const std::string prefix(text.begin(), text.end());
    for (int depth : {0, 1, 5, 255}) {
        EstimatorFixture f(prefix, depth);
        for (std::uint32_t p = 1; p < prefix.size(); ++p) {
            if (p % 211 == 0 || p < 4)
                expectWellFormed(f.shares(p),
                                 "depth " + std::to_string(depth) + " pos " + std::to_string(p));
            f.code(p);
        }
    }
}

TEST(Shares, TopContextsRecentSymbolsComeFirst) {
    EstimatorFixture f("abcabcab");
    for (std::uint32_t p = 1; p < 7; ++p) f.code(p);
    const auto shares = f.shares(7);
    // The top node (context "bca...") holds 'b' alone; the root holds c, b, a most recent first.
    const std::uint8_t* top = f.node(f.model.activeLevels - 1);
    EXPECT_EQ(shares[0].byte, node::symbolAt(top, 0));
    EXPECT_GT(shares[0].hi - shares[0].lo, 5'000'000u); // the deterministic context is trusted
}
