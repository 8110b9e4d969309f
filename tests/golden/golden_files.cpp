// The golden-file harness shared by the codecs' golden tests.
#include "tests/golden/golden_files.h"

#include "tests/support/sha256.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace goldentest {

void checkGoldenFiles(const GoldenCodec& codec, std::span<const GoldenCase> cases) {
    // Any value of the variable turns on regeneration, even an empty one, because only its
    // presence in the environment is tested.
    const bool regenerate = std::getenv(codec.regenerateVariable) != nullptr;
    const testsupport::fs::path folder = goldenDir / codec.folder;
    const testsupport::fs::path manifestPath = folder / "manifest.txt";
    std::string manifest;
    // In check mode the whole manifest is read once, before any case. A missing or empty manifest
    // ends the test here, before any case is coded.
    if (!regenerate) {
        std::stringstream all;
        all << std::ifstream(manifestPath).rdbuf();
        manifest = all.str();
        ASSERT_FALSE(manifest.empty()) << "no manifest at " << manifestPath;
    }
    std::string regenerated;
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.input + (c.label.empty() ? "" : " " + c.label));
        const Bytes input = goldenInput(c.input);
        const std::optional<Bytes> coded = codec.encode(c, input);
        ASSERT_TRUE(coded) << "the codec failed";
        // For example, the case {"pangrams.txt", "o1", ...} gives the line "pangrams.txt o1 <hex
        // digest>". A case with an empty label gives "input <hex digest>".
        const std::string line =
            c.input + (c.label.empty() ? "" : " " + c.label) + " " + testsupport::sha256Hex(*coded);
        const testsupport::fs::path stored = folder / c.stored;
        if (regenerate) {
            testsupport::writeFile(stored, *coded);
            regenerated += line + "\n";
            continue;
        }
        // The line only has to occur somewhere in the manifest, so the order of the manifest's
        // lines does not matter.
        EXPECT_NE(manifest.find(line), std::string::npos) << "compressed output changed";
        // The stored file is decoded, not the fresh output, so files made earlier must still
        // decode with the current decoder.
        const std::optional<Bytes> text = codec.decode(testsupport::readFile(stored));
        ASSERT_TRUE(text) << stored << " does not decode";
        EXPECT_EQ(*text, input) << stored;
    }
    // The manifest is written once, after every case, with its lines in the order of the cases.
    if (regenerate) {
        std::ofstream(manifestPath) << regenerated;
        GTEST_SKIP() << "golden files regenerated";
    }
}

} // namespace goldentest
