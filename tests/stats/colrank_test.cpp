// colrank: keys, ranking and permutation, against the worked examples and the
// full-table reference, and the program end to end after bigrum.
#include "stats/colrank/column_ranking.h"
#include "tests/stats/reference_colrank.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <random>

using namespace testsupport;
using namespace statstest;

namespace {

std::vector<float> keysOf(const stats::CountMatrix& m) {
    std::vector<float> keys;
    for (const colrank::ColumnKey& k : colrank::columnKeys(m)) keys.push_back(k.key);
    return keys;
}

std::vector<std::uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits;
    for (float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    return bits;
}

// The ranking that a stable sort of the reference keys gives.
std::vector<std::uint32_t> referenceOrder(const stats::CountMatrix& m) {
    std::vector<float> keys = referenceKeys(m);
    std::vector<std::uint32_t> order(m.columns);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
    return order;
}

const stats::CountMatrix twoByTwo{2, 2, {0, 1, 2, 3}};
const stats::CountMatrix threeByThree{3, 3, {5, 0, 1, 1, 2, 0, 0, 3, 4}};

} // namespace

TEST(ColumnRanking, TwoByTwoExample) {
    EXPECT_EQ(keysOf(twoByTwo), (std::vector<float>{0.0f, 2.0f}));
    colrank::RankedMatrix ranked = colrank::rankMatrixFile(matrixFileBytes(twoByTwo));
    ASSERT_FALSE(ranked.fault);
    EXPECT_EQ(ranked.order, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(ranked.permuted.columns, 2u);
    EXPECT_EQ(ranked.permuted.rows, 2u);
    EXPECT_EQ(ranked.permuted.counts, (std::vector<std::uint32_t>{3, 2, 1, 0}));
}

TEST(ColumnRanking, ThreeByThreeExample) {
    std::vector<float> keys = keysOf(threeByThree);
    EXPECT_NEAR(keys[0], std::log2(6.0), 1e-5);
    EXPECT_NEAR(keys[1], std::log2(10.0), 1e-5);
    EXPECT_NEAR(keys[2], std::log2(5.0), 1e-5);
    colrank::RankedMatrix ranked = colrank::rankMatrixFile(matrixFileBytes(threeByThree));
    ASSERT_FALSE(ranked.fault);
    EXPECT_EQ(ranked.order, (std::vector<std::uint32_t>{1, 0, 2}));
    EXPECT_EQ(ranked.permuted.counts, (std::vector<std::uint32_t>{2, 1, 0, 0, 5, 1, 3, 0, 4}));
}

TEST(ColumnRanking, ZeroAndSingleRowColumnsHaveKeyZeroAndTiesKeepColumnOrder) {
    // Column 0 is zeros, column 2 has one non-zero count, column 1 spreads.
    stats::CountMatrix m{4,
                         4,
                         {0, 1, 0, 0, //
                          0, 1, 9, 0, //
                          0, 1, 0, 0, //
                          0, 0, 0, 0}};
    std::vector<float> keys = keysOf(m);
    EXPECT_EQ(keys[0], 0.0f);
    EXPECT_EQ(keys[2], 0.0f);
    EXPECT_EQ(keys[3], 0.0f);
    EXPECT_GT(keys[1], 0.0f);
    EXPECT_EQ(colrank::rankColumns(m), (std::vector<std::uint32_t>{1, 0, 2, 3}));
}

TEST(ColumnRanking, AllZeroMatrixKeepsItsOrder) {
    stats::CountMatrix m{5, 5, std::vector<std::uint32_t>(25, 0)};
    EXPECT_EQ(keysOf(m), std::vector<float>(5, 0.0f));
    colrank::RankedMatrix ranked = colrank::rankMatrixFile(matrixFileBytes(m));
    ASSERT_FALSE(ranked.fault);
    EXPECT_EQ(ranked.order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ranked.permuted.counts, m.counts);
}

TEST(ColumnRanking, ZeroColumnsGiveAnEmptyOrder) {
    // Rows without columns hold no counts, however many: 4,278,253,312 of them once
    // made the permutation walk every row (fuzz/regressions/colrank).
    for (const std::uint32_t rows : {0u, 4278253312u}) {
        SCOPED_TRACE(rows);
        colrank::RankedMatrix ranked = colrank::rankMatrixFile(matrixFileBytes(0, rows, {}));
        ASSERT_FALSE(ranked.fault);
        EXPECT_TRUE(ranked.order.empty());
        EXPECT_EQ(ranked.permuted.columns, 0u);
        EXPECT_EQ(ranked.permuted.rows, rows);
        EXPECT_TRUE(ranked.permuted.counts.empty());
    }
}

TEST(ColumnRanking, KeysEqualTheFullTableOnRandomMatrices) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 300; ++trial) {
        std::uint32_t size = 1 + rng() % 16;
        // Small counts with many repeats, sparse matrices, and now and then large counts.
        std::uint32_t range = trial % 3 == 0 ? 4 : trial % 3 == 1 ? 300 : 5000;
        stats::CountMatrix m{size, size, std::vector<std::uint32_t>(size * size)};
        for (auto& c : m.counts) c = rng() % 4 == 0 ? 0 : rng() % range;
        ASSERT_EQ(bitsOf(keysOf(m)), bitsOf(referenceKeys(m))) << "trial " << trial;
        ASSERT_EQ(colrank::rankColumns(m), referenceOrder(m)) << "trial " << trial;
    }
}

TEST(ColumnRanking, KeysEqualTheFullTableWithColumnTotalsInTheMillions) {
    std::mt19937 rng(5);
    stats::CountMatrix m{6, 6, std::vector<std::uint32_t>(36)};
    for (auto& c : m.counts) c = rng() % 900000;
    m.counts[7] = 1 << 22; // one column reaches far into the long runs of equal terms
    ASSERT_EQ(bitsOf(keysOf(m)), bitsOf(referenceKeys(m)));
}

TEST(ColumnRanking, TheRankedMatrixCountsThePairsOfTheTextRenamedByRank) {
    // Rows and columns move by the one ranking: the permuted pair counts of a text
    // are the pair counts of the same text with every symbol renamed to its rank.
    constexpr std::uint32_t symbols = 7;
    std::mt19937 rng(9);
    std::vector<std::uint32_t> text(3000);
    // Symbol k is followed by one of k + 1 symbols, so the columns differ; the names
    // are shuffled so that the ranking has something to move.
    const std::uint32_t name[symbols] = {4, 1, 6, 0, 3, 5, 2};
    std::uint32_t previous = 0;
    for (auto& s : text) {
        previous = (previous + 1 + rng() % (previous + 1)) % symbols;
        s = name[previous];
    }
    auto pairCounts = [&](const std::vector<std::uint32_t>& t) {
        stats::CountMatrix m{symbols, symbols, std::vector<std::uint32_t>(symbols * symbols)};
        for (std::size_t i = 1; i < t.size(); ++i) ++m.counts[t[i - 1] * symbols + t[i]];
        return m;
    };
    const stats::CountMatrix m = pairCounts(text);
    const std::vector<std::uint32_t> rank = colrank::rankColumns(m);
    std::vector<std::uint32_t> identity(symbols);
    std::iota(identity.begin(), identity.end(), 0u);
    ASSERT_NE(rank, identity); // a ranking that moves nothing would prove nothing

    std::vector<std::uint32_t> rankOf(symbols);
    for (std::uint32_t k = 0; k < symbols; ++k) rankOf[rank[k]] = k;
    std::vector<std::uint32_t> renamed;
    for (std::uint32_t s : text) renamed.push_back(rankOf[s]);
    const stats::CountMatrix out = colrank::permute(m, rank);
    EXPECT_EQ(out.counts, pairCounts(renamed).counts);

    // Each column keeps its counts, only in another row order, and these keys are
    // sums of log-factorials small enough for a double to hold exactly in any order:
    // the ranked matrix keeps the keys bit for bit and is already in rank order.
    const std::vector<float> keys = keysOf(m);
    std::vector<float> keysByRank;
    for (std::uint32_t k : rank) keysByRank.push_back(keys[k]);
    EXPECT_EQ(bitsOf(keysOf(out)), bitsOf(keysByRank));
    EXPECT_EQ(colrank::rankColumns(out), identity);
}

// The program.

TEST(ColrankProgram, WritesBothFilesOfTheTwoByTwoExample) {
    TempDir dir;
    writeFile(dir / "m.frq", matrixFileBytes(twoByTwo));
    RunResult run = runProgram(program("colrank"), {"m.frq", "ignored"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(readFile(dir / "colrank.ord"), orderFileBytes({1, 0}));
    EXPECT_EQ(readFile(dir / "colrank.frq"), matrixFileBytes(2, 2, {3, 2, 1, 0}));
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"colrank.frq", "colrank.ord", "m.frq"}));
}

TEST(ColrankProgram, ZeroColumnsGiveAnEmptyOrderAndTheHeaderAlone) {
    TempDir dir;
    writeFile(dir / "m.frq", matrixFileBytes(0, 0, {}));
    RunResult run = runProgram(program("colrank"), {"m.frq"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(readFile(dir / "colrank.ord").empty());
    EXPECT_EQ(readFile(dir / "colrank.frq"), matrixFileBytes(0, 0, {}));
}

// bigrum then colrank on a file: the ranking is a permutation of the byte values
// in the reference order, and the matrix is put into that order. Returns the ranking.
std::vector<std::uint32_t> expectRanksTheBigramsOf(const fs::path& input) {
    TempDir dir;
    EXPECT_EQ(runProgram(program("bigrum"), {input.string()}, dir.path()).exitStatus, 0);
    RunResult run = runProgram(program("colrank"), {"bigrum.frq"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0) << run.errors;

    stats::ParsedMatrix bigrams = stats::parseCountMatrix(readFile(dir / "bigrum.frq"));
    EXPECT_FALSE(bigrams.fault);
    std::vector<std::uint32_t> order = le32Words(readFile(dir / "colrank.ord"));
    if (order.size() != 256u) {
        ADD_FAILURE() << "an order of " << order.size() << " columns";
        return order;
    }
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> everyByte(256);
    std::iota(everyByte.begin(), everyByte.end(), 0u);
    EXPECT_EQ(sorted, everyByte);
    EXPECT_EQ(order, referenceOrder(bigrams.matrix));

    auto frq = readFile(dir / "colrank.frq");
    EXPECT_EQ(frq.size(), 262152u);
    if (frq.size() != 262152u) return order;
    EXPECT_EQ(le32At(frq, 0), 256u);
    EXPECT_EQ(le32At(frq, 4), 256u);
    std::vector<std::uint32_t> out = le32Words(frq, 8);
    for (std::uint32_t k = 0; k < 256; ++k)
        for (std::uint32_t j = 0; j < 256; ++j)
            if (out[k * 256 + j] != bigrams.matrix.at(order[k], order[j])) {
                ADD_FAILURE() << "cell " << k << "," << j;
                return order;
            }
    return order;
}

TEST(ColrankProgram, RanksTheBigramsOfAText) {
    TempDir dir;
    writeFile(dir / "text.txt", testinputs::textLike(200000));
    const std::vector<std::uint32_t> order = expectRanksTheBigramsOf(dir / "text.txt");
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order[0], std::uint32_t{' '}); // the most varied follower in a text of words
}

#ifdef KIT_CORPUS_DIR
class ColrankCorpus : public testing::TestWithParam<fs::path> {};

TEST_P(ColrankCorpus, RanksItsBigrams) {
    expectRanksTheBigramsOf(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Corpus, ColrankCorpus, testing::ValuesIn(corpusFiles()),
                         [](const auto& info) { return corpusTestName(info.param); });
#endif
