// A model with an estimator around it, fed byte by byte like the passes do.
#pragma once

#include "tests/zem/model/model_fixture.h"
#include "zem/estimator/byte_coder.h"

#include <vector>

namespace zemtest {

struct EstimatorFixture : ModelFixture {
    platform::MappedArea levelCountsArea{zem::levelCountsBytes};
    zem::Estimator est;
    std::vector<std::uint8_t> coded;
    zem::RangeEncoder coder{coded};

    explicit EstimatorFixture(const std::string& text, int sseDepth = 5,
                              std::int32_t blockBudget = 1024,
                              const zem::TunedTables& tables = zem::defaultTunedTables())
        : ModelFixture(text, blockBudget, 257, tables) {
        est.levelCounts = reinterpret_cast<float*>(levelCountsArea.data());
        est.sseDepth = sseDepth;
        EXPECT_TRUE(zem::createSseStages(est.stages, sseDepth));
        coder.startEncoding();
        if (!text.empty()) advance(0);
    }

    // Codes the byte at position p (p >= 1).
    void code(std::uint32_t p) {
        model.textCursor = zem::layout::textBase + p;
        zem::encodeByte(est, model, coder, zem::textBuffer(model)[p], p);
    }
    std::array<zem::CandidateShare, 256> shares(std::uint32_t p) {
        model.textCursor = zem::layout::textBase + p;
        return zem::listShares(est, model, p);
    }
};

} // namespace zemtest
