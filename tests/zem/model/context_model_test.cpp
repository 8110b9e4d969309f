// The context tree: the first byte's exact statistics, growth and move-to-front,
// deferred children, the rates index, the budget and the context stack.
#include "tests/support/test_inputs.h"
#include "tests/zem/model/model_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace zem;
using zemtest::bits;
using zemtest::ModelFixture;
using zemtest::stat;

namespace {
std::string symbols(const ModelFixture& f, const std::uint8_t* n) {
    std::string s;
    for (int i = 0; i < f.entries(n); ++i) s += char(node::symbolAt(n, i));
    return s;
}
} // namespace

TEST(ContextModel, FirstByteGivesTheKnownRootStatistics) {
    ModelFixture f("x");
    f.advance(0);
    const std::uint8_t* root = f.root();
    EXPECT_EQ(bits(stat(root, node::useCount)), bits(1.9957153f));
    EXPECT_EQ(bits(stat(root, node::bestCount)), bits(1.9957153f));
    EXPECT_EQ(bits(stat(root, node::probeCount)), bits(1.9794f));
    EXPECT_EQ(bits(stat(root, node::foundCount)), bits(0.0f));
    ASSERT_EQ(f.entries(root), 1);
    EXPECT_EQ(node::symbolAt(root, 0), 'x');
    EXPECT_EQ(bits(node::countAt(root, 0)), bits(0.50107348f));
    EXPECT_EQ(f.model.activeLevels, 1); // new at the root: no context above
}

TEST(ContextModel, AddedBytesGoToTheFrontAndFoundOnesMoveThere) {
    ModelFixture f("abcb");
    for (std::uint32_t p = 0; p < 3; ++p) f.advance(p);
    EXPECT_EQ(symbols(f, f.root()), "cba");
    const float cOld = node::countAt(f.root(), 0);
    f.advance(3); // 'b' found at index 1
    EXPECT_EQ(symbols(f, f.root()), "bca");
    EXPECT_LT(node::countAt(f.root(), 1), cOld); // the others decay
}

TEST(ContextModel, OneEntryNodeKeepsItsCountWhenItsByteComesAgain) {
    ModelFixture f("aaaa");
    for (std::uint32_t p = 0; p < 3; ++p) f.advance(p);
    // Level 1 is the child made for context "a"; it has seen 'a' once more.
    const std::uint8_t* child = f.node(1);
    ASSERT_EQ(f.entries(child), 1);
    EXPECT_EQ(node::countAt(child, 0), 1.0f);
    EXPECT_GT(stat(child, node::useCount), 1.0f);
    EXPECT_EQ(bits(node::countAt(f.root(), 0)), bits(0.50107348f)); // also one entry at the root
}

TEST(ContextModel, ActiveLevelsFallToTheLowestLevelThatReturnedNone) {
    struct Step {
        char byte;
        int activeAfter;
    };
    ModelFixture f("abcaba");
    const Step steps[] = {{'a', 1}, {'b', 1}, {'c', 1}, {'a', 2}, {'b', 3}, {'a', 2}};
    for (std::uint32_t p = 0; p < 6; ++p) {
        f.advance(p);
        EXPECT_EQ(f.model.activeLevels, steps[p].activeAfter) << "after byte " << p;
    }
}

TEST(ContextModel, LevelLimitCapsTheActiveLevels) {
    ModelFixture f("aaaaaaaaaaaa", 1024, 3);
    for (std::uint32_t p = 0; p < 12; ++p) f.advance(p);
    EXPECT_EQ(f.model.activeLevels, 3);
}

TEST(ContextModel, StatisticsDoNotDecayWhenTheBestLevelIsAboveTheActiveOnes) {
    // With every rate set to 0.25 where b <= a, a decay would show at once.
    TunedTables tables = defaultTunedTables();
    for (int b = 0; b < 8; ++b)
        for (int a = 0; a < 8; ++a)
            for (int l = 0; l < 8; ++l) {
                float v = b > a ? 0.0f : 0.25f;
                tables.useRates[b][a][l] = tables.probeRates[b][a][l] = tables.foundRates[b][a][l] =
                    v;
            }
    ModelFixture f("abaz", 1024, 257, tables);
    for (std::uint32_t p = 0; p < 3; ++p) f.advance(p);
    ASSERT_EQ(f.model.activeLevels, 2);
    const float use = stat(f.root(), node::useCount);
    const float probe = stat(f.root(), node::probeCount);
    f.model.bestLevel = 5; // above a = 1, then a = 0 once level 1 returns none for 'z'
    f.advance(3);
    EXPECT_EQ(stat(f.root(), node::useCount), float(double(use) + 1.0));
    EXPECT_EQ(stat(f.root(), node::probeCount), float(double(probe) + 1.0));
}

TEST(ContextModel, BudgetOfOneLeavesTheRootEmptyForTheWholeRun) {
    ModelFixture f("abracadabra", 1);
    for (std::uint32_t p = 0; p < 11; ++p) f.advance(p);
    EXPECT_EQ(f.entries(f.root()), 0);
    EXPECT_EQ(f.model.pool.pagesInUse, 1u);
    EXPECT_EQ(f.model.activeLevels, 1);
}

TEST(ContextModel, SpentBudgetNeverAddsASymbolThoughFreeNodesRemain) {
    // Random-ish bytes below 128 fill two blocks quickly; then 200 is new everywhere.
    std::string text;
    std::uint32_t x = 12345;
    for (int i = 0; i < 60000; ++i) {
        x = x * 1103515245u + 12345u;
        text += char((x >> 16) & 127);
    }
    text += char(200);
    ModelFixture f(text, 2);
    std::uint32_t p = 0;
    for (; p + 1 < text.size() && f.model.pool.blockBudget > 0; ++p) f.advance(p);
    ASSERT_EQ(f.model.pool.blockBudget, 0) << "the text should exhaust the budget";
    for (; p + 1 < text.size(); ++p) f.advance(p);
    EXPECT_GT(freeNodeBytes(f.model.pool), 0u);
    f.advance(p); // the byte 200
    const std::uint8_t* root = f.root();
    EXPECT_EQ(findSymbol(root, f.entries(root), 200), f.entries(root));
    EXPECT_EQ(f.model.activeLevels, 1);
}

TEST(ContextModel, ChooseBestLevelPrefersTheLargestCountAndTheHigherLevelOnTies) {
    ModelFixture f("abab");
    for (std::uint32_t p = 0; p < 4; ++p) f.advance(p);
    ASSERT_GE(f.model.activeLevels, 3);
    std::vector<float> counts(std::size_t(maxLevels) * 256, 0.0f);
    auto cell = [&](int level, int d) -> float& {
        return counts[std::size_t(level) * 256 + std::size_t(d)];
    };
    const int d = 'z'; // not at the front of the top node
    cell(0, d) = 0.25f;
    cell(1, d) = 0.5f;
    cell(2, d) = 0.5f;
    const CodedByteCounts column{counts.data() + d, 256};
    chooseBestLevel(f.model, d, 2, column);
    EXPECT_EQ(f.model.bestLevel, 2);
    cell(1, d) = 0.75f;
    chooseBestLevel(f.model, d, 2, column);
    EXPECT_EQ(f.model.bestLevel, 1);
    chooseBestLevel(f.model, d, -1, column); // held by no level: the top level
    EXPECT_EQ(f.model.bestLevel, f.model.activeLevels - 1);
}

TEST(ContextModel, EveryEntryKeepsItsSymbolCountAndSuccessorTogetherWhenOneMovesToTheFront) {
    // k distinct bytes fill the root in reverse order of arrival, each with the text
    // position after it as successor; then the byte at index `at` comes again and
    // moves to the front. The shifts take different paths by their length; the last
    // row moves the far end of a full node across every other entry.
    struct Row {
        int k, at;
    };
    for (const Row row : {Row{40, 1},
                          {40, 2},
                          {40, 4},
                          {40, 5},
                          {40, 8},
                          {40, 9},
                          {40, 16},
                          {40, 17},
                          {40, 24},
                          {40, 32},
                          {40, 33},
                          {40, 39},
                          {256, 255}}) {
        const int k = row.k, at = row.at;
        std::string text;
        for (int i = 0; i < k; ++i) text += char((i * 37 + 11) & 255);
        text += text[std::size_t(k - 1 - at)];
        ModelFixture f(text);
        for (int p = 0; p < k; ++p) f.advance(std::uint32_t(p));
        const std::uint8_t* root = f.root();
        ASSERT_EQ(f.entries(root), k);
        std::array<float, 256> before{};
        for (int i = 0; i < k; ++i) {
            const int v = node::symbolAt(root, i);
            EXPECT_EQ(v, std::uint8_t(text[std::size_t(k - 1 - i)]))
                << "k " << k << ", entry " << i;
            EXPECT_EQ(findSymbol(root, k, v), i);
            EXPECT_EQ(node::successorAt(root, k, i), layout::textBase + Ref(k - i))
                << "k " << k << ", entry " << i;
            before[std::size_t(v)] = node::countAt(root, i);
        }
        f.advance(std::uint32_t(k));
        root = f.root();
        ASSERT_EQ(f.entries(root), k);
        const std::uint8_t moved = std::uint8_t(text[std::size_t(k)]);
        EXPECT_EQ(node::symbolAt(root, 0), moved) << "at " << at;
        EXPECT_GT(node::countAt(root, 0), before[moved]) << "at " << at;
        EXPECT_FALSE(isTextPosition(f.model, node::successorAt(root, k, 0))) // now a child node
            << "at " << at;
        for (int i = 1; i < k; ++i) {
            // Entries above `at` moved down by one, the others stayed.
            const int was = i <= at ? i - 1 : i;
            const std::uint8_t v = std::uint8_t(text[std::size_t(k - 1 - was)]);
            EXPECT_EQ(node::symbolAt(root, i), v) << "at " << at << ", entry " << i;
            EXPECT_EQ(findSymbol(root, k, v), i) << "at " << at << ", entry " << i;
            EXPECT_EQ(node::successorAt(root, k, i), layout::textBase + Ref(k - was))
                << "at " << at << ", entry " << i;
            EXPECT_LT(node::countAt(root, i), before[v]) << "at " << at << ", entry " << i;
            // Older entries hold smaller counts, before the decay and after it: a count
            // left behind by a short shift would repeat its neighbour's.
            EXPECT_LT(node::countAt(root, i), node::countAt(root, i - 1))
                << "at " << at << ", entry " << i;
        }
    }
}

TEST(ContextModel, BaselineAndAvx2LevelLoopsLeaveTheSameNodes) {
    // The update loop is built twice, and a CPU with AVX2 runs only the wide copy:
    // here both run over the same text and must write the same bytes everywhere.
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU runs the baseline loop only";
    // Mixed content gives nodes of every size (the decay's tails, long moves to the
    // front) and, with a small budget, growth refused part way through.
    const testinputs::Bytes input = testinputs::mixed(60000, 7);
    const std::string text(input.begin(), input.end());
    for (const std::int32_t budget : {1024, 2}) {
        ModelFixture wide(text, budget), baseline(text, budget);
        wide.model.wideVectors = true;
        baseline.model.wideVectors = false;
        for (std::uint32_t p = 0; p < text.size(); ++p) {
            wide.advance(p);
            baseline.advance(p);
            ASSERT_EQ(wide.model.activeLevels, baseline.model.activeLevels) << "byte " << p;
        }
        ASSERT_EQ(wide.model.pool.blocksObtained, baseline.model.pool.blocksObtained);
        const std::size_t used = std::size_t(wide.model.pool.blocksObtained) * layout::blockBytes;
        EXPECT_EQ(std::memcmp(wide.model.base + layout::blocksBase,
                              baseline.model.base + layout::blocksBase, used),
                  0)
            << "budget " << budget;
    }
}
