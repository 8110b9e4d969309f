// Golden files of morvane: the compressed form of a few small inputs is pinned by
// its SHA-256, and the stored files must keep decoding. Regenerate deliberately
// with MORVANE_REGENERATE_GOLDEN=1 and commit the files with the change.
#include "morvane/morvane_codec.h"
#include "tests/support/sha256.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace testsupport;

namespace {
const fs::path goldenDir = fs::path(KIT_SOURCE_DIR) / "tests/golden";

// Files of tests/golden/inputs.
const char* const inputs[] = {"empty",
                              "one-byte",
                              "pangrams.txt",
                              "mixed.bin",
                              "column_ranking.cpp.txt",
                              "log_factorial.cpp.txt"};

fs::path inputPath(const std::string& input) {
    return goldenDir / "inputs" / input;
}
std::vector<std::uint8_t> copyOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}
} // namespace

TEST(MorvaneGolden, CompressedFilesAreUnchangedAndStillDecode) {
    const bool regenerate = std::getenv("MORVANE_REGENERATE_GOLDEN") != nullptr;
    const fs::path manifestPath = goldenDir / "morvane" / "manifest.txt";
    std::stringstream manifest;
    manifest << std::ifstream(manifestPath).rdbuf();
    std::string regenerated;
    for (const std::string input : inputs) {
        const auto source = readFile(inputPath(input));
        morvane::OutputBuffer coded;
        ASSERT_EQ(morvane::encodeBuffer(source, coded), morvane::RunStatus::ok) << input;
        const std::string line = input + " " + sha256Hex(coded.bytes());
        const fs::path stored = goldenDir / "morvane" / (input + ".ari");
        if (regenerate) {
            writeFile(stored, copyOf(coded.bytes()));
            regenerated += line + "\n";
            continue;
        }
        EXPECT_NE(manifest.str().find(line), std::string::npos)
            << "compressed output changed for " << input;
        morvane::OutputBuffer text;
        ASSERT_EQ(morvane::decodeBuffer(readFile(stored), text), morvane::RunStatus::ok) << stored;
        EXPECT_EQ(copyOf(text.bytes()), source) << stored;
    }
    if (regenerate) {
        std::ofstream(manifestPath) << regenerated;
        GTEST_SKIP() << "golden files regenerated";
    }
}
