// Golden files of zem: the compressed form of a few small inputs under several
// settings is pinned by its SHA-256, and the stored files must keep decoding.
// Any change of the model or the coder shows here. A deliberate change of the
// format regenerates them: run this test with ZEM_REGENERATE_GOLDEN=1 and commit
// the new files together with the change.
//
// Besides small made-up inputs, column_ranking.cpp.txt, log_factorial.cpp.txt and
// morvane.1.txt are frozen copies of this kit's own source files and manual page,
// there for the statistics of real code and markup; the copies never follow the
// originals, since a changed input would mean a changed golden file.
#include "tests/support/sha256.h"
#include "tests/support/test_support.h"
#include "zem/driver/zem_run.h"
#include "zem/model/model_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace testsupport;

namespace {
const fs::path goldenDir = fs::path(KIT_SOURCE_DIR) / "tests/golden";

struct GoldenCase {
    std::string input;   // a file of tests/golden/inputs
    std::string options; // e.g. "default", "o1", "m2-s0"
};

const GoldenCase cases[] = {
    {"empty", "default"},        {"one-byte", "default"},
    {"pangrams.txt", "default"}, {"pangrams.txt", "o1"},
    {"pangrams.txt", "o3-s0"},   {"pangrams.txt", "s255"},
    {"mixed.bin", "default"},    {"mixed.bin", "m1"},
    {"mixed.bin", "o2048-s1"},   {"column_ranking.cpp.txt", "default"},
    {"morvane.1.txt", "m2"},     {"text-60k.txt", "m2"},
};

fs::path inputPath(const std::string& input) {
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
    return c.input + "." + c.options + ".zem";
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

// text-60k.txt (made by testinputs::textLike(60000, 7)) under /m2 is the one golden
// case in which the node pool takes its last block part way through the input:
// from there on no node grows, and encoder and decoder must agree on that moment,
// which a round trip cannot show. This checks that the case still covers it.
TEST(ZemGolden, TheM2CaseSpendsItsBudgetInTheMiddleOfTheInput) {
    const auto input = readFile(goldenDir / "inputs" / "text-60k.txt");
    const zem::Settings settings = settingsOf("m2");
    constexpr std::uint32_t pagesPerBlock = zem::layout::blockBytes / zem::layout::pageBytes;
    // Pages beyond those of the first blockBudget - 1 blocks come from the last block.
    const std::uint32_t pagesBeforeLastBlock =
        std::uint32_t(settings.blockBudget - 1) * pagesPerBlock;
    struct Watch {
        std::uint32_t firstStep = 0; // the first position the pass reports
        std::uint32_t spentAt = 0;   // the first reported position with the last block taken
    };
    auto watch = [&](zem::ZemRun& run, Watch& w) {
        zem::PassHooks hooks;
        hooks.progressStep = [&run, &w, pagesBeforeLastBlock](std::uint32_t p) {
            if (w.firstStep == 0) w.firstStep = p;
            if (w.spentAt == 0 && run.figures().pagesInUse > pagesBeforeLastBlock) w.spentAt = p;
        };
        return hooks;
    };

    zem::ZemRun encoder;
    Watch encoding;
    std::vector<std::uint8_t> coded;
    ASSERT_EQ(encoder.encode(input, settings, coded, watch(encoder, encoding)), zem::RunStatus::ok);
    ASSERT_NE(encoding.spentAt, 0u) << "the budget was never spent";
    EXPECT_GT(encoding.spentAt, encoding.firstStep) << "the budget was spent from the start";
    EXPECT_LT(encoding.spentAt, input.size() / 2) << "the budget was spent only near the end";
    EXPECT_LE(encoder.figures().pagesInUse, std::uint32_t(settings.blockBudget) * pagesPerBlock);

    // Decoding the stored file spends it at the same place.
    zem::ZemRun decoder;
    Watch decoding;
    ASSERT_EQ(decoder.decode(readFile(goldenDir / "zem" / "text-60k.txt.m2.zem"), zem::Settings{},
                             watch(decoder, decoding)),
              zem::RunStatus::ok);
    EXPECT_EQ(decoding.spentAt, encoding.spentAt);
    EXPECT_EQ(decoder.figures().pagesInUse, encoder.figures().pagesInUse);

    // The spent budget shows in the output: with an ample one the tree grows on.
    zem::ZemRun ample;
    std::vector<std::uint8_t> ampleCoded;
    ASSERT_EQ(ample.encode(input, zem::Settings{}, ampleCoded), zem::RunStatus::ok);
    EXPECT_GT(ample.figures().pagesInUse, encoder.figures().pagesInUse);
    EXPECT_LT(ampleCoded.size(), coded.size());
}
