// The cost of every byte, as the encoder measures it from its coder. The costs
// are exact: bytes 1..N-1 together take exactly the coded stream's bits less
// the final flush, which writes 32 to 40 bits beyond them. A cost that missed a
// decision, counted one twice or came from the model's estimate instead of the
// coder's interval would leave that window, which is 8 bits wide over streams of
// up to hundreds of thousands of bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "tests/support/framed_records.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem/run/framed_run.h"
#include "zem/run/zem_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t headerBytes = 10;

struct Input {
    const char* what;
    Bytes bytes;
};

std::vector<Input> inputs() {
    Bytes zeros(30000, 0);
    Bytes pattern;
    for (int i = 0; i < 20000; ++i) pattern.push_back(std::uint8_t("abcab"[i % 5]));
    // A table of numbers: columns that repeat with small changes.
    Bytes table;
    for (int row = 0; row < 1500; ++row) {
        const std::string line =
            std::to_string(row * 37 % 1000) + "," + std::to_string(row * row % 9973) + ",ok\n";
        table.insert(table.end(), line.begin(), line.end());
    }
    return {{"text", testinputs::textLike(60000, 11)},
            {"random bytes", testinputs::randomBytes(20000, 5)},
            {"zeros", zeros},
            {"a short pattern", pattern},
            {"a table", table},
            {"two bytes", {'h', 'i'}}};
}

// The bits the flush adds beyond the costs of bytes 1..N-1 of a one-stream file.
double flushBits(const Bytes& file, const std::vector<float>& costs) {
    const double sum = std::accumulate(costs.begin() + 1, costs.end(), 0.0);
    return 8.0 * double(file.size() - headerBytes) - sum;
}

TEST(ByteCosts, SumToTheCodedStreamLessTheFlush) {
    const zem::Settings settings[] = {{257, 1024, 5}, {5, 8, 0}, {65, 4, 40}};
    zem::ZemRun run;
    for (const Input& input : inputs()) {
        for (const zem::Settings& s : settings) {
            SCOPED_TRACE(std::string(input.what) + ", order+1 " + std::to_string(s.levelLimit) +
                         ", budget " + std::to_string(s.blockBudget) + ", depth " +
                         std::to_string(s.sseDepth));
            std::vector<float> costs(input.bytes.size(), -1.0f);
            zem::PassHooks hooks;
            hooks.byteCosts = costs.data();
            Bytes file;
            ASSERT_EQ(run.encode(input.bytes, s, file, hooks), zem::RunStatus::ok);
            EXPECT_EQ(costs[0], 8.0f);
            for (float c : costs) ASSERT_GE(c, 0.0f);
            const double flush = flushBits(file, costs);
            EXPECT_GE(flush, 32.0 - 1e-3);
            EXPECT_LT(flush, 40.0 + 1e-3);

            // Costing leaves the file as it is.
            Bytes plain;
            ASSERT_EQ(run.encode(input.bytes, s, plain), zem::RunStatus::ok);
            EXPECT_EQ(plain, file);
        }
    }
}

// Costs follow the data: a byte the model has seen a thousand times after its
// context costs a small fraction of a bit, a byte it has never seen many bits.
TEST(ByteCosts, APredictableByteCostsLittleAndASurpriseMuch) {
    Bytes bytes(4000, 'a');
    bytes.back() = 'z';
    std::vector<float> costs(bytes.size());
    zem::PassHooks hooks;
    hooks.byteCosts = costs.data();
    zem::ZemRun run;
    Bytes file;
    ASSERT_EQ(run.encode(bytes, {}, file, hooks), zem::RunStatus::ok);
    EXPECT_LT(costs[3000], 0.05f);
    EXPECT_GT(costs.back(), 8.0f);
}

// In a framed file every coded frame's costs sum to its own stream less its
// flush, and a stored frame's bytes cost 8 bits each.
TEST(ByteCosts, FollowTheFramesOfAFramedFile) {
    Bytes input = testinputs::textLike(40000, 2);
    const Bytes noise = testinputs::randomBytes(3000, 9);
    input.insert(input.end(), noise.begin(), noise.end());
    std::vector<float> costs(input.size(), -1.0f);
    zem::framed::FramedSettings settings;
    settings.blockBytes = 20000; // a stored block of noise at the end
    settings.byteCosts = costs.data();
    Bytes file;
    ASSERT_EQ(zem::framed::compressFramed(input, settings, file), zem::framed::FramedStatus::ok);

    std::size_t at = 0, rawAt = 0, coded = 0, stored = 0;
    for (const testsupport::FramedRecord& r : testsupport::framedRecords(file, at)) {
        if (r.tag == 0) break;
        const std::vector<float> own(costs.begin() + std::ptrdiff_t(rawAt),
                                     costs.begin() + std::ptrdiff_t(rawAt + r.raw));
        if (r.tag == 2) {
            ++stored;
            for (float c : own) ASSERT_EQ(c, 8.0f);
        } else {
            ++coded;
            const Bytes body(file.begin() + std::ptrdiff_t(r.body),
                             file.begin() + std::ptrdiff_t(r.body + r.bodySize));
            const double flush = flushBits(body, own);
            EXPECT_GE(flush, 32.0 - 1e-3);
            EXPECT_LT(flush, 40.0 + 1e-3);
        }
        rawAt += r.raw;
    }
    EXPECT_EQ(rawAt, input.size());
    EXPECT_GE(coded, 2u);
    EXPECT_EQ(stored, 1u);
}

} // namespace
