// Whole-buffer compression in memory: the known files, round trips of inputs
// chosen to reach every path of the model (and of the corpus, when one is
// configured), and the size bound that the output buffer relies on.
#include "morvane/morvane_codec.h"
#include "tests/morvane/morvane_test_util.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace morvane;
using namespace morvanetest;

namespace {

// Bits of the static order-0 entropy of `bytes`, in bytes.
double orderZeroEntropyBytes(const std::vector<std::uint8_t>& bytes) {
    std::vector<double> counts(256, 0.0);
    for (std::uint8_t b : bytes) counts[b] += 1;
    double bits = 0;
    for (double c : counts) {
        if (c > 0) bits -= c * std::log2(c / static_cast<double>(bytes.size()));
    }
    return bits / 8;
}

void expectRoundTrip(const std::vector<std::uint8_t>& source) {
    std::vector<std::uint8_t> coded = encodeToVector(source);
    ASSERT_GE(coded.size(), 9u);
    EXPECT_LE(coded.size(), codedSizeBound(source.size()));
    EXPECT_EQ(coded[4], 0); // the first byte of every stream
    Decoded decoded = decodeToVector(coded);
    ASSERT_EQ(decoded.status, RunStatus::ok);
    EXPECT_TRUE(decoded.text == source) << "decoded text differs";
}

} // namespace

TEST(MorvaneCodec, CompressesTheKnownFilesToTheKnownBytes) {
    for (const KnownFile* known : knownFiles) {
        SCOPED_TRACE(known->source);
        EXPECT_EQ(encodeToVector(known->sourceBytes()), known->coded);
        Decoded decoded = decodeToVector(known->coded);
        EXPECT_EQ(decoded.status, RunStatus::ok);
        EXPECT_EQ(decoded.text, known->sourceBytes());
    }
}

#ifdef KIT_CORPUS_DIR
class MorvaneCorpus : public testing::TestWithParam<testsupport::fs::path> {};

TEST_P(MorvaneCorpus, RoundTrips) {
    expectRoundTrip(testsupport::readFile(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Corpus, MorvaneCorpus, testing::ValuesIn(testsupport::corpusFiles()),
                         [](const auto& info) { return testsupport::corpusTestName(info.param); });
#endif

TEST(MorvaneCodec, CodesTextFilesCloseToTheirOrderZeroEntropy) {
    // Sizes from a short text to one that rescales the model many times over.
    for (std::size_t size : {150000, 430000, 2500000}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> text = testinputs::textLike(size, size);
        double entropy = orderZeroEntropyBytes(text);
        double coded = static_cast<double>(encodeToVector(text).size());
        EXPECT_LT(coded, entropy * 1.01 + 64);
        EXPECT_GT(coded, entropy * 0.95);
    }
}

TEST(MorvaneCodec, RoundTripsSyntheticInputs) {
    std::mt19937 rng(2003);
    std::vector<std::uint8_t> allValues, allValuesDown, random, forgetful, smallAlphabet;
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<std::uint8_t>(v));
    allValuesDown.assign(allValues.rbegin(), allValues.rend());
    for (int i = 0; i < 100000; ++i) random.push_back(static_cast<std::uint8_t>(rng()));
    for (int i = 0; i < 100000; ++i)
        smallAlphabet.push_back(static_cast<std::uint8_t>('a' + rng() % 3));
    // Rare symbols, forgotten at the third rescale after them (a round holds about
    // eight), come back in the next round and are escaped again.
    for (int round = 0; round < 6; ++round) {
        for (char c : std::string("xyz")) forgetful.push_back(static_cast<std::uint8_t>(c));
        forgetful.insert(forgetful.end(), 30000, static_cast<std::uint8_t>('a'));
        forgetful.insert(forgetful.end(), 3000, static_cast<std::uint8_t>('b'));
    }
    const std::pair<const char*, std::vector<std::uint8_t>> inputs[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one zero byte", {0x00}},
        {"byte 255", {0xFF}},
        {"all 256 values", allValues},
        {"all 256 values downwards", allValuesDown},
        {"a long run with rescales", std::vector<std::uint8_t>(300000, 0x7A)},
        {"random bytes", random},
        {"three symbols", smallAlphabet},
        {"forgotten symbols come back", forgetful},
        {"text, records, runs and random bytes", testinputs::mixed(200000)},
    };
    for (const auto& [name, source] : inputs) {
        SCOPED_TRACE(name);
        expectRoundTrip(source);
    }
}

TEST(MorvaneCodec, DecodingRefusesHeadersAboveTheCallersLimit) {
    std::vector<std::uint8_t> coded = encodeToVector(std::vector<std::uint8_t>(1000, 1));
    OutputBuffer text;
    EXPECT_EQ(decodeBuffer(coded, text, 999), RunStatus::tooLarge);
    EXPECT_EQ(decodeBuffer(coded, text, 1000), RunStatus::ok);
}
