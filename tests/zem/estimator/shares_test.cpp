// The shares of the candidates: order, contiguity, the bound on their sum, and
// equal masses getting equal shares when no stage is used.
#include "tests/support/test_inputs.h"
#include "tests/zem/estimator/estimator_fixture.h"

#include <gtest/gtest.h>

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

TEST(Shares, WithoutStagesEqualMassesGetEqualShares) {
    // A budget of one block keeps the root empty: no value is held, so every value
    // carries the same part of the escape mass and, with no stage in the way, takes
    // the same share, in increasing order of value. The escape mass is about half of
    // the total at the second byte, so the 256 shares fill about half of the scale:
    // 19,271 units each (frozen by the format).
    EstimatorFixture f("xy", 0, 1);
    const auto shares = f.shares(1);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(shares[std::size_t(i)].byte, i);
        EXPECT_EQ(shares[std::size_t(i)].hi - shares[std::size_t(i)].lo, 19'271u) << i;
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
    // After "abcabca" every context above the root has only ever seen 'b' next:
    // it comes first, and the deterministic context is trusted with most of the scale.
    EXPECT_EQ(shares[0].byte, 'b');
    EXPECT_GT(shares[0].hi - shares[0].lo, 5'000'000u);
    // The root holds a, c and b, most recent first: the other two values it holds
    // follow in that order, before the values no level holds, in increasing order.
    EXPECT_EQ(shares[1].byte, 'a');
    EXPECT_EQ(shares[2].byte, 'c');
    EXPECT_EQ(shares[3].byte, 0);
    EXPECT_EQ(shares[4].byte, 1);
}
