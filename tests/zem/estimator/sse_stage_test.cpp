// Secondary estimation stages: the identity at creation, the first update's
// exact move, the context row of an unheld candidate, the tie at a half and the
// last segment.
#include "tests/zem/model/model_fixture.h"
#include "zem/estimator/sse/sse_stage.h"

#include <gtest/gtest.h>

#include <bit>

using namespace zem;
using zemtest::ModelFixture;

namespace {
struct StageFixture : ModelFixture {
    SseStages stages;
    StageFixture() : ModelFixture("ab", 1024) {
        advance(0);
        EXPECT_TRUE(createSseStages(stages, 8));
    }
    SseStage& stage(int r) { return stages.stage[std::size_t(r)]; }
    long cellIndex(int r) { return long(stage(r).cell); }
};
constexpr int nonLetter = 10;
// Stages are part of the format, so their values are compared bit for bit.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}
using zemtest::bits;
constexpr int unheldRow = 5 + 128 * 2; // bucket 5, no letters, u = 2
} // namespace

TEST(SseStage, NewStageReturnsItsInput) {
    // The identity curve is sampled at floats of k/6, so the output is the input up
    // to the rounding of those points (within 4e-8): these are its exact values.
    struct Case {
        float x;
        double output;
    };
    const Case cases[] = {
        {0.0f, 0.0},
        {0.01f, 0x1.47ae14a3d70ap-7},
        {1.0f / 6.0f, 0x1.555556aaaaabp-3},
        {0.3f, 0x1.33333499999ap-2},
        {0.5f, 0.5},
        {0.77f, 0x1.8a3d71147aep-1},
        {5.0f / 6.0f, 0x1.aaaaab555554p-1},
        {0.999f, 0x1.ff7cee020c48p-1},
        {1.0f, 1.0},
    };
    StageFixture f;
    for (const Case& c : cases) {
        for (int r : {0, 1, 7}) {
            EXPECT_EQ(bits(lookup(f.stage(r), f.model, 0, 1, c.x, nonLetter)), bits(c.output))
                << c.x << " rank " << r;
        }
    }
}

TEST(SseStage, UnheldCandidateReadsBucketFiveWithUEqualTwo) {
    StageFixture f;
    lookup(f.stage(1), f.model, 0, 1, 0.25f, nonLetter); // 6x - 0.5 = 1: segment 1
    EXPECT_EQ(f.cellIndex(1), long(unheldRow) * 7 + 1);
    lookup(f.stage(6), f.model, 0, 1, 0.25f, nonLetter); // ranks from 6 on have no bucket
    EXPECT_EQ(f.cellIndex(6), long(unheldRow - 5) * 7 + 1);
}

TEST(SseStage, FirstHitMovesTheValueByOneFiftiethOfTheError) {
    StageFixture f;
    const float x = 0.3f;
    const double before = lookup(f.stage(1), f.model, 0, 1, x, nonLetter);
    const long cell = f.cellIndex(1);
    EXPECT_EQ(bits(before), bits(0x1.33333499999ap-2));
    update(f.stage(1), nonLetter);
    EXPECT_EQ(bits(f.stage(1).weightTable[cell]), bits(50.90234375f));
    // Both points of the segment move; read back at the same x, the value has come
    // (before * 49.90234375 + 1) / 50.90234375 of the way, up to float rounding
    // of the points (within 1e-8).
    EXPECT_EQ(bits(f.stage(1).curve[cell]), bits(0x1.717f4p-3f));
    EXPECT_EQ(bits(f.stage(1).curve[cell + 1]), bits(0x1.636a4cp-2f));
    const double after = lookup(f.stage(1), f.model, 0, 1, x, nonLetter);
    ASSERT_EQ(f.cellIndex(1), cell); // same context row and segment
    EXPECT_EQ(bits(after), bits(0x1.41482a666668p-2));
    EXPECT_EQ(f.stage(1).lastWasHit, 1);
}

TEST(SseStage, AHalfTiesToTheEvenSegmentAtItsTop) {
    // 6 x 0.5 - 0.5 = 2.5 lies between segments 2 and 3 and rounds to the even 2,
    // with fraction 1; the output is the same either way, but the update trains
    // segment 2's points and weight, so the choice is part of the format.
    StageFixture f;
    EXPECT_EQ(bits(lookup(f.stage(1), f.model, 0, 1, 0.5f, nonLetter)), bits(0.5));
    EXPECT_EQ(f.cellIndex(1), long(unheldRow) * 7 + 2);
    EXPECT_EQ(bits(f.stage(1).fraction), bits(1.0f));
}

TEST(SseStage, XOfOneUsesTheLastSegmentAndMovesItsTwoPoints) {
    StageFixture f;
    const double p = lookup(f.stage(2), f.model, 0, 1, 1.0f, nonLetter);
    EXPECT_EQ(bits(p), bits(1.0));
    EXPECT_EQ(bits(f.stage(2).fraction), bits(1.0f));
    const long cell = f.cellIndex(2);
    EXPECT_EQ(cell % 7, 5);
    std::vector<float> row(f.stage(2).curve + cell - 5, f.stage(2).curve + cell + 2);
    update(f.stage(2), nonLetter + 1); // a miss pulls both points down
    for (int i = 0; i < 7; ++i) {
        const float now = f.stage(2).curve[cell - 5 + i];
        if (i >= 5)
            EXPECT_LT(now, row[std::size_t(i)]) << i;
        else
            EXPECT_EQ(bits(now), bits(row[std::size_t(i)])) << i;
    }
}
