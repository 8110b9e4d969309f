// Golden files of zem (tests/golden/golden_files.h): a few small inputs under
// several settings. Any change of the model or the coder shows here. A deliberate
// change of the format regenerates them: run this test with ZEM_REGENERATE_GOLDEN=1
// and commit the new files together with the change.
//
// Besides small made-up inputs, column_ranking.cpp.txt, log_factorial.cpp.txt and
// morvane.1.txt are frozen copies of this kit's own source files and manual page,
// there for the statistics of real code and markup; the copies never follow the
// originals, since a changed input would mean a changed golden file.
#include "tests/golden/golden_files.h"
#include "zem/model/model_memory.h"
#include "zem/run/zem_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace goldentest;
using testsupport::readFile;

namespace {

// Each input under the options of its label, e.g. "default", "o1", "o3-s0".
const GoldenCase cases[] = {
    {"empty", "default", "empty.default.zem"},
    {"one-byte", "default", "one-byte.default.zem"},
    {"pangrams.txt", "default", "pangrams.txt.default.zem"},
    {"pangrams.txt", "o1", "pangrams.txt.o1.zem"},
    {"pangrams.txt", "o3-s0", "pangrams.txt.o3-s0.zem"},
    {"pangrams.txt", "s255", "pangrams.txt.s255.zem"},
    {"mixed.bin", "default", "mixed.bin.default.zem"},
    {"mixed.bin", "m1", "mixed.bin.m1.zem"},
    {"mixed.bin", "o2048-s1", "mixed.bin.o2048-s1.zem"},
    {"column_ranking.cpp.txt", "default", "column_ranking.cpp.txt.default.zem"},
    {"morvane.1.txt", "m2", "morvane.1.txt.m2.zem"},
    {"text-60k.txt", "m2", "text-60k.txt.m2.zem"},
};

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

} // namespace

TEST(ZemGolden, CompressedFilesAreUnchangedAndStillDecode) {
    GoldenCodec zemFiles;
    zemFiles.folder = "zem";
    zemFiles.regenerateVariable = "ZEM_REGENERATE_GOLDEN";
    zemFiles.encode = [](const GoldenCase& c,
                         std::span<const std::uint8_t> input) -> std::optional<Bytes> {
        zem::ZemRun encoder;
        Bytes coded;
        if (encoder.encode(input, settingsOf(c.label), coded) != zem::RunStatus::ok)
            return std::nullopt;
        return coded;
    };
    // The decoder is given the default settings: the stored ones must rule.
    zemFiles.decode = [](std::span<const std::uint8_t> coded) -> std::optional<Bytes> {
        zem::ZemRun decoder;
        if (decoder.decode(coded) != zem::RunStatus::ok) return std::nullopt;
        const auto text = decoder.text();
        return Bytes(text.begin(), text.end());
    };
    checkGoldenFiles(zemFiles, cases);
}

// text-60k.txt (made by testinputs::textLike(60000, 7)) under /m2 is the one golden
// case in which the node pool takes its last block part way through the input:
// from there on no node grows, and encoder and decoder must agree on that moment,
// which a round trip cannot show. This checks that the case still covers it.
TEST(ZemGolden, TheM2CaseSpendsItsBudgetInTheMiddleOfTheInput) {
    const auto input = goldenInput("text-60k.txt");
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
    ASSERT_EQ(decoder.decode(readFile(goldenDir / "zem" / "text-60k.txt.m2.zem"),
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
