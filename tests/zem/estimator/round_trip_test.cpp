// Whole runs through the core: every input and setting decodes to itself, the
// stored settings are the ones that coded it, and a run that runs again gives
// what a fresh one gives.
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem/run/zem_run.h"

#include <gtest/gtest.h>

#include <random>

using namespace zem;
using testsupport::bytesOf;

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(std::size_t n, unsigned seed, int range = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b) v = std::uint8_t(rng() % unsigned(range));
    return b;
}
Bytes allValues() {
    Bytes b;
    for (int round = 0; round < 3; ++round)
        for (int v = 0; v < 256; ++v) b.push_back(std::uint8_t(round == 1 ? 255 - v : v));
    return b;
}
Bytes longRun() {
    Bytes b(20000, 'a');
    b.push_back('b');
    b.insert(b.end(), 3000, 'a');
    return b;
}

void expectRoundTrip(const Bytes& input, const Settings& settings, const std::string& what) {
    ZemRun encoder;
    Bytes coded;
    ASSERT_EQ(encoder.encode(input, settings, coded), RunStatus::ok) << what;
    ZemRun decoder;
    ASSERT_EQ(decoder.decode(coded), RunStatus::ok) << what;
    const auto text = decoder.text();
    ASSERT_EQ(Bytes(text.begin(), text.end()), input) << what;
    EXPECT_EQ(decoder.figures().codedPosition, coded.size()) << what;
}
} // namespace

TEST(RoundTrip, SyntheticInputsUnderEverySetting) {
    struct Input {
        std::string name;
        Bytes bytes;
    };
    const Input inputs[] = {{"empty", {}},
                            {"one byte", bytesOf("x")},
                            // y is new at the root, which leaves no level active for a
                            // moment: under the sanitizers this case catches an update
                            // indexing its rate rows at -1 (fuzz/regressions/zem_round_trip).
                            {"two bytes", bytesOf("xy")},
                            {"all values", allValues()},
                            {"long run", longRun()},
                            {"random", randomBytes(30000, 7)},
                            {"text-like", testinputs::textLike(30000)},
                            {"records", testinputs::binaryRecords(20000)},
                            {"text", bytesOf(std::string(200, ' ') +
                                             "the cat sat on the mat; the cat sat on the hat.")}};
    struct Setting {
        std::string name;
        Settings s;
    };
    const Setting settings[] = {{"default", {}},
                                {"/o1", {1, 1024, 5}},
                                {"/o2", {2, 1024, 5}},
                                {"/o2048", {2048, 1024, 5}},
                                {"/m1", {257, 1, 5}},
                                {"/m2", {257, 2, 5}},
                                {"/s0", {257, 1024, 0}},
                                {"/s1", {257, 1024, 1}},
                                {"/s255", {257, 1024, 255}},
                                {"/o0", {0, 1024, 5}}};
    for (const Input& in : inputs)
        for (const Setting& s : settings) expectRoundTrip(in.bytes, s.s, in.name + " " + s.name);
}

TEST(RoundTrip, SpentBudgetStillRoundTrips) {
    const Bytes input = randomBytes(150000, 11, 64);
    ZemRun encoder;
    Bytes coded;
    ASSERT_EQ(encoder.encode(input, Settings{257, 2, 5}, coded), RunStatus::ok);
    EXPECT_GT(encoder.figures().pagesInUse, 256u); // the second and last block was taken
    EXPECT_LE(encoder.figures().pagesInUse * 4096u, 2u << 20); // the report stays within the budget
    expectRoundTrip(input, Settings{257, 2, 5}, "random /m2");
}

// The file's first bytes: the length (4 bytes, little-endian) and the first byte;
// from two bytes on, the stored settings (level limit and budget - 1 as 2 bytes
// each, the depth as 1) and the coded stream's leading 0. Decoding takes its
// settings from there.
TEST(RoundTrip, HeaderStoresTheSettings) {
    const Bytes text = bytesOf("abracadabra");
    struct Case {
        Bytes input;
        Settings s;
        Bytes header;
    };
    const Case cases[] = {
        {{}, {}, {0, 0, 0, 0}},
        {bytesOf("Q"), {}, {1, 0, 0, 0, 'Q'}},
        {bytesOf("Q"), {0, 1, 0}, {1, 0, 0, 0, 'Q'}},
        {bytesOf("QR"), {}, {2, 0, 0, 0, 'Q', 0x01, 0x01, 0xFF, 0x03, 5, 0}},
        {bytesOf("QR"), {9, 7, 200}, {2, 0, 0, 0, 'Q', 9, 0, 6, 0, 200, 0}},
        {text, {}, {11, 0, 0, 0, 'a', 0x01, 0x01, 0xFF, 0x03, 5, 0}},
        {text, {9, 7, 3}, {11, 0, 0, 0, 'a', 9, 0, 6, 0, 3, 0}},
        {text, {2048, 2047, 255}, {11, 0, 0, 0, 'a', 0x00, 0x08, 0xFE, 0x07, 0xFF, 0}},
        {text, {1, 1, 0}, {11, 0, 0, 0, 'a', 1, 0, 0, 0, 0, 0}},
        // Order 0 cannot code a second byte; the run raises it to 1 and stores that.
        {text, {0, 1024, 5}, {11, 0, 0, 0, 'a', 1, 0, 0xFF, 0x03, 5, 0}},
        {bytesOf("QR"), {0, 2047, 0}, {2, 0, 0, 0, 'Q', 1, 0, 0xFE, 0x07, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.size() << " bytes, settings " << c.s.levelLimit
                                        << " " << c.s.blockBudget << " " << c.s.sseDepth);
        ZemRun run;
        Bytes coded;
        ASSERT_EQ(run.encode(c.input, c.s, coded), RunStatus::ok);
        ASSERT_GE(coded.size(), c.header.size());
        EXPECT_EQ(Bytes(coded.begin(), coded.begin() + std::ptrdiff_t(c.header.size())), c.header);
        // Only files of two bytes or more have a coded stream, at least 5 bytes long.
        if (c.input.size() < 2)
            EXPECT_EQ(coded.size(), c.header.size());
        else
            EXPECT_GE(coded.size(), 15u);
        ZemRun decoder;
        ASSERT_EQ(decoder.decode(coded), RunStatus::ok);
        const auto decoded = decoder.text();
        EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), c.input);
    }
}

// One encoder and one decoder run every case in turn, so each run follows a
// different one: longer and shorter texts, deeper and shallower orders and stages,
// a spent budget, a failed decode. Each must give what a fresh run gives; a part
// of the memory the previous run wrote and the next one did not clear would change
// the bytes.
TEST(RoundTrip, ARunUsedAgainGivesWhatAFreshRunGives) {
    struct Case {
        Bytes input;
        Settings s;
    };
    const Case cases[] = {
        {randomBytes(150000, 11, 64), {257, 1, 5}}, // spends its one block
        {testinputs::textLike(3000), {2048, 1024, 255}},
        {bytesOf("abracadabra"), {3, 1024, 9}},
        {allValues(), {257, 1024, 5}},
        {bytesOf("q"), {257, 1024, 5}},
        {testinputs::textLike(5000), {257, 2, 5}},
        {randomBytes(2000, 3), {40, 1, 1}},
        {testinputs::textLike(3000), {2048, 1024, 255}},
    };
    ZemRun encoder, decoder;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i);
        Bytes fresh, again;
        ASSERT_EQ(ZemRun().encode(c.input, c.s, fresh), RunStatus::ok);
        ASSERT_EQ(encoder.encode(c.input, c.s, again), RunStatus::ok);
        EXPECT_EQ(again, fresh);
        ASSERT_EQ(decoder.decode(again), RunStatus::ok);
        const auto text = decoder.text();
        EXPECT_EQ(Bytes(text.begin(), text.end()), c.input);
        // A damaged copy fails and leaves nothing behind for the next case.
        Bytes damaged = again;
        damaged.push_back(0);
        EXPECT_EQ(decoder.decode(damaged), RunStatus::damaged);
    }
}

#ifdef KIT_CORPUS_DIR
// Every file of the corpus folder at the default settings, one test per file so
// that ctest spreads them over the cores.
class CorpusRoundTrip : public testing::TestWithParam<testsupport::fs::path> {};

TEST_P(CorpusRoundTrip, DecodesToItself) {
    expectRoundTrip(testsupport::readFile(GetParam()), Settings{}, GetParam().string());
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, testing::ValuesIn(testsupport::corpusFiles()),
                         [](const auto& info) { return testsupport::corpusTestName(info.param); });

// The list above is taken when the tests are listed; a folder emptied since would
// otherwise leave a corpus run with nothing in it.
TEST(CorpusFolder, HoldsFiles) {
    EXPECT_FALSE(testsupport::corpusFiles().empty()) << KIT_CORPUS_DIR;
}
#endif

TEST(RoundTrip, HighlyRedundantInputKeepsItsTinyStream) {
    expectRoundTrip(Bytes(3u << 20, 0), Settings{2, 1024, 5}, "3 MiB of zeros");
}
