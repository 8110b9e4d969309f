// Golden files of morvane (tests/golden/golden_files.h): a few small inputs, the
// kit's own sources among them. Regenerate deliberately with
// MORVANE_REGENERATE_GOLDEN=1 and commit the files with the change.
#include "morvane/morvane_codec.h"
#include "tests/golden/golden_files.h"

#include <gtest/gtest.h>

using namespace goldentest;

namespace {

// These cases carry no label, so each manifest line is just the input and its digest. Each stored
// name is the input with ".ari" added.
const GoldenCase cases[] = {
    {"empty", "", "empty.ari"},
    {"one-byte", "", "one-byte.ari"},
    {"pangrams.txt", "", "pangrams.txt.ari"},
    {"mixed.bin", "", "mixed.bin.ari"},
    {"column_ranking.cpp.txt", "", "column_ranking.cpp.txt.ari"},
    {"log_factorial.cpp.txt", "", "log_factorial.cpp.txt.ari"},
};

// Copies the bytes into a Bytes the lambda can return after its local OutputBuffer is gone.
Bytes copyOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

} // namespace

TEST(MorvaneGolden, CompressedFilesAreUnchangedAndStillDecode) {
    GoldenCodec morvaneFiles;
    morvaneFiles.folder = "morvane";
    morvaneFiles.regenerateVariable = "MORVANE_REGENERATE_GOLDEN";
    // The case is ignored because every case is coded the same way. Any status other than ok
    // becomes nullopt, which the harness reports as a codec failure.
    morvaneFiles.encode = [](const GoldenCase&,
                             std::span<const std::uint8_t> input) -> std::optional<Bytes> {
        morvane::OutputBuffer coded;
        if (morvane::encodeBuffer(input, coded) != morvane::RunStatus::ok) return std::nullopt;
        return copyOf(coded.bytes());
    };
    morvaneFiles.decode = [](std::span<const std::uint8_t> coded) -> std::optional<Bytes> {
        morvane::OutputBuffer text;
        if (morvane::decodeBuffer(coded, text) != morvane::RunStatus::ok) return std::nullopt;
        return copyOf(text.bytes());
    };
    // An empty input array would make the harness pass with nothing checked, so each entry of
    // cases matters.
    checkGoldenFiles(morvaneFiles, cases);
}
