// Golden files of zem: the compressed form of a few small inputs under several
// settings is pinned by its SHA-256, and the stored files must keep decoding.
// Any change of the model or the coder shows here. A deliberate change of the
// format regenerates them: run this test with ZEM_REGENERATE_GOLDEN=1 and commit
// the new files together with the change.
#include "tests/support/sha256.h"
#include "tests/support/test_support.h"
#include "zem/driver/zem_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace testsupport;

namespace {
const fs::path goldenDir = fs::path(KIT_SOURCE_DIR) / "tests/golden";

struct GoldenCase {
    std::string input;   // a file of tests/golden/inputs, or corpus:NAME
    std::string options; // e.g. "default", "o1", "m2-s0"
};

const GoldenCase cases[] = {
    {"empty", "default"},        {"one-byte", "default"},
    {"pangrams.txt", "default"}, {"pangrams.txt", "o1"},
    {"pangrams.txt", "o3-s0"},   {"pangrams.txt", "s255"},
    {"mixed.bin", "default"},    {"mixed.bin", "m1"},
    {"mixed.bin", "o2048-s1"},   {"corpus:grammar.lsp", "default"},
    {"corpus:xargs.1", "m2"},
};

fs::path inputPath(const std::string& input) {
    if (input.rfind("corpus:", 0) == 0) return corpusFile(input.substr(7));
    return goldenDir / "inputs" / input;
}

zem::Settings settingsOf(const std::string& options) {
    zem::Settings s;
    if (options == "default") return s;
    std::stringstream parts(options);
    std::string part;
    while (std::getline(parts, part, '-')) {
        const int value = std::atoi(part.c_str() + 1);
        if (part[0] == 'o') s.levelLimit = value;
        if (part[0] == 'm') s.blockBudget = value;
        if (part[0] == 's') s.sseDepth = value;
    }
    return s;
}

std::string storedName(const GoldenCase& c) {
    std::string base = c.input.rfind("corpus:", 0) == 0 ? c.input.substr(7) : c.input;
    return base + "." + c.options + ".zem";
}

std::string manifestLine(const GoldenCase& c, const std::string& digest) {
    return c.input + " " + c.options + " " + digest;
}
} // namespace

TEST(ZemGolden, CompressedFilesAreUnchangedAndStillDecode) {
    const bool regenerate = std::getenv("ZEM_REGENERATE_GOLDEN") != nullptr;
    const fs::path manifestPath = goldenDir / "zem" / "manifest.txt";
    std::string manifest;
    if (!regenerate) {
        std::ifstream in(manifestPath);
        std::stringstream all;
        all << in.rdbuf();
        manifest = all.str();
    }
    std::string regenerated;
    for (const GoldenCase& c : cases) {
        const auto input = readFile(inputPath(c.input));
        zem::ZemRun encoder;
        std::vector<std::uint8_t> coded;
        ASSERT_EQ(encoder.encode(input, settingsOf(c.options), coded), zem::RunStatus::ok);
        const std::string digest = sha256Hex(coded);
        const fs::path stored = goldenDir / "zem" / storedName(c);
        if (regenerate) {
            writeFile(stored, coded);
            regenerated += manifestLine(c, digest) + "\n";
            continue;
        }
        EXPECT_NE(manifest.find(manifestLine(c, digest)), std::string::npos)
            << "compressed output changed for " << c.input << " " << c.options;
        const auto golden = readFile(stored);
        zem::ZemRun decoder;
        ASSERT_EQ(decoder.decode(golden, zem::Settings{}), zem::RunStatus::ok) << stored;
        const auto text = decoder.text();
        EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.end()), input) << stored;
    }
    if (regenerate) {
        std::ofstream(manifestPath) << regenerated;
        GTEST_SKIP() << "golden files regenerated";
    }
}
