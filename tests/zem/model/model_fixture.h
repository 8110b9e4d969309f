// A context model in a region of its own, with a text of the test's choosing.
#pragma once

#include "platform/memory.h"
#include "zem/model/context_model.h"
#include "zem/model/context_node.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace zemtest {

struct ModelFixture {
    platform::ReservedRegion region;
    zem::ContextModel model;

    explicit ModelFixture(const std::string& text, std::int32_t blockBudget = 1024,
                          std::int32_t levelLimit = 257,
                          const zem::TunedTables& tables = zem::defaultTunedTables()) {
        // Exactly the budget's blocks, as a run reserves them: a pool that reached
        // past its budget would find no address space there.
        EXPECT_TRUE(zem::reserveRegion(region, std::uint32_t(text.size()), blockBudget));
        EXPECT_TRUE(zem::attachRegion(model, region, blockBudget, levelLimit, tables));
        EXPECT_TRUE(zem::attachText(model, region, std::uint32_t(text.size())));
        std::memcpy(zem::textBuffer(model), text.data(), text.size());
        EXPECT_TRUE(zem::initContextModel(model));
    }

    // Feeds the byte at position p the way the passes do (no estimator: the best
    // level is chosen from `counts` when given).
    void advance(std::uint32_t p) {
        model.textCursor = zem::layout::textBase + p;
        zem::advanceContexts(model, zem::textBuffer(model)[p]);
    }

    const std::uint8_t* node(int level) const { return model.base + zem::nodeAt(model, level); }
    const std::uint8_t* root() const {
        return model.base + zem::loadRef(model.base + zem::layout::rootSlot);
    }
    int entries(const std::uint8_t* n) const {
        return zem::sizeClassOf(model.base, zem::Ref(n - model.base));
    }
};

inline std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}
inline float stat(const std::uint8_t* n, std::uint32_t field) {
    return zem::loadFloat(n + field);
}

} // namespace zemtest
