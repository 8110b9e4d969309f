// Damaged compressed input for the zem decoder, as one table: each case breaks
// one check of the header or the stream, and the decoder must say "damaged"
// instead of decoding, crashing or reading outside its input. The cases start
// from real compressed files, so each one differs from a good file in exactly the
// way it names; the good files themselves are in the table as controls.
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem/run/zem_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zem;
using testsupport::bytesOf;

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes encoded(const Bytes& input, const Settings& settings = {}) {
    ZemRun run;
    Bytes coded;
    EXPECT_EQ(run.encode(input, settings, coded), RunStatus::ok);
    return coded;
}

// `coded` with `bytes` written over it from `offset` on.
Bytes overwritten(Bytes coded, std::size_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), coded.begin() + std::ptrdiff_t(offset));
    return coded;
}

Bytes appended(Bytes coded, const Bytes& bytes) {
    coded.insert(coded.end(), bytes.begin(), bytes.end());
    return coded;
}
} // namespace

TEST(DecoderDamage, EveryBrokenCheckIsReported) {
    const Bytes text = testinputs::textLike(600, 5);
    const Bytes coded = encoded(text);
    const Bytes largest =
        encoded(text, Settings{2048, 2047, 5}); // stores order + 1 and budget at their limits
    const Bytes oneByte = encoded(bytesOf("Z"));
    const Bytes twoBytes = encoded(bytesOf("ab"));
    struct Case {
        std::string what;
        Bytes coded;
        RunStatus status;
        Bytes decoded = {}; // what a good file gives back
    };
    std::vector<Case> cases = {
        {"a good file", coded, RunStatus::ok, text},
        {"the empty file", {0, 0, 0, 0}, RunStatus::ok, {}},
        {"a one-byte file", oneByte, RunStatus::ok, bytesOf("Z")},
        {"stored order 2048 and budget 2046", largest, RunStatus::ok, text},
        {"stored order 0", overwritten(coded, 5, {0x00, 0x00}), RunStatus::damaged},
        {"stored order 2049", overwritten(largest, 5, {0x01, 0x08}), RunStatus::damaged},
        {"stored order 65535", overwritten(largest, 5, {0xFF, 0xFF}), RunStatus::damaged},
        {"stored budget 2047", overwritten(largest, 7, {0xFF, 0x07}), RunStatus::damaged},
        {"stored budget 65535", overwritten(largest, 7, {0xFF, 0xFF}), RunStatus::damaged},
        {"a byte after the stream", appended(coded, {0x00}), RunStatus::damaged},
        {"bytes after the stream", appended(coded, {0x12, 0x34, 0x56}), RunStatus::damaged},
        {"a byte after an empty file", {0, 0, 0, 0, 0}, RunStatus::damaged},
        {"a byte after a one-byte file", appended(oneByte, {0x00}), RunStatus::damaged},
        {"a header after a one-byte file", appended(oneByte, {0x01, 0x01, 0xFF, 0x03, 0x05}),
         RunStatus::damaged},
        // 2^31 - 1 bytes cannot come out of a 5-byte stream: refused at once, not
        // after decoding for hours.
        {"a length far beyond its stream", overwritten(twoBytes, 0, {0xFF, 0xFF, 0xFF, 0x7F}),
         RunStatus::damaged},
        {"a length of 2^31", overwritten(twoBytes, 0, {0x00, 0x00, 0x00, 0x80}),
         RunStatus::damaged},
    };
    for (std::size_t length = 0; length < coded.size(); ++length) {
        cases.push_back({"cut to " + std::to_string(length) + " bytes",
                         Bytes(coded.begin(), coded.begin() + std::ptrdiff_t(length)),
                         RunStatus::damaged});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZemRun decoder;
        EXPECT_EQ(decoder.decode(c.coded), c.status);
        if (c.status == RunStatus::ok) {
            const auto decoded = decoder.text();
            EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), c.decoded);
        }
    }
}
