// Secondary estimation stages: the identity at creation, the first update's
// exact move, the context row of an unheld candidate and the last segment.
#include "tests/zem/model/model_fixture.h"
#include "zem/estimator/sse/sse_stage.h"

#include <gtest/gtest.h>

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
    long cellIndex(int r) { return stage(r).lowPoint - stage(r).curve; }
};
constexpr int nonLetter = 10;
constexpr int unheldRow = 5 + 128 * 2; // bucket 5, no letters, u = 2
} // namespace

TEST(SseStage, NewStageReturnsItsInput) {
    StageFixture f;
    for (float x : {0.0f, 0.01f, 1.0f / 6.0f, 0.3f, 0.5f, 0.77f, 5.0f / 6.0f, 0.999f, 1.0f}) {
        for (int r : {0, 1, 7}) {
            EXPECT_NEAR(lookup(f.stage(r), f.model, 0, 1, x, nonLetter), x, 2e-7)
                << x << " rank " << r;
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
    update(f.stage(1), nonLetter);
    EXPECT_EQ(f.stage(1).weightTable[cell], 50.90234375f);
    const double after = lookup(f.stage(1), f.model, 0, 1, x, nonLetter);
    ASSERT_EQ(f.cellIndex(1), cell); // same context row and segment
    EXPECT_NEAR(after, (before * 49.90234375 + 1.0) / 50.90234375, 1e-6);
    EXPECT_EQ(f.stage(1).hitHistory, 1u);
}

TEST(SseStage, XOfOneUsesTheLastSegmentAndMovesItsTwoPoints) {
    StageFixture f;
    const double p = lookup(f.stage(2), f.model, 0, 1, 1.0f, nonLetter);
    EXPECT_EQ(p, 1.0);
    EXPECT_EQ(f.stage(2).fraction, 1.0f);
    const long cell = f.cellIndex(2);
    EXPECT_EQ(cell % 7, 5);
    std::vector<float> row(f.stage(2).curve + cell - 5, f.stage(2).curve + cell + 2);
    update(f.stage(2), nonLetter + 1); // a miss pulls both points down
    for (int i = 0; i < 7; ++i) {
        const float now = f.stage(2).curve[cell - 5 + i];
        if (i >= 5)
            EXPECT_LT(now, row[std::size_t(i)]) << i;
        else
            EXPECT_EQ(now, row[std::size_t(i)]) << i;
    }
}
