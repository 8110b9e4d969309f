// The node pool: page carving, class lookup, reuse order, budget and the free
// byte count the report shows.
#include "tests/zem/model/model_fixture.h"
#include "zem/model/node_pool.h"

#include <gtest/gtest.h>

using namespace zem;
using zemtest::ModelFixture;

TEST(NodePool, NodesPerPageFollowTheNodeSize) {
    struct Row {
        int k;
        std::uint32_t size, perPage;
    };
    for (Row r : {Row{0, 16, 255},
                  {1, 25, 163},
                  {2, 34, 120},
                  {3, 43, 95},
                  {4, 52, 78},
                  {5, 61, 67},
                  {8, 88, 46},
                  {16, 160, 25},
                  {64, 592, 6},
                  {150, 1366, 2},
                  {225, 2041, 2},
                  {226, 2050, 1},
                  {256, 2320, 1}}) {
        EXPECT_EQ(nodeSize(r.k), r.size) << r.k;
        EXPECT_EQ(nodesPerPage(r.k), r.perPage) << r.k;
    }
}

TEST(NodePool, CarvesAPageFromOffsetFourInStepsOfTheNodeSize) {
    for (int k : {0, 1, 7, 150, 226, 256}) {
        ModelFixture f("");
        NodePool& pool = f.model.pool;
        Ref first = takeNode(pool, k); // for class 0 the root already took offset 4
        Ref page = first & ~Ref(4095);
        const std::uint32_t expectedFirst = k == 0 ? 4 + 16 : 4;
        EXPECT_EQ(first - page, expectedFirst) << k;
        EXPECT_EQ(sizeClassOf(f.model.base, first), k);
        if (k > 0) {
            EXPECT_EQ(classOfChild(f.model.base, first), k); // the table agrees
        }
        if (nodesPerPage(k) > 2) {
            EXPECT_EQ(takeNode(pool, k), first + nodeSize(k)) << k;
        } else if (nodesPerPage(k) == 1) {
            Ref second = takeNode(pool, k);
            EXPECT_EQ(second - (second & ~Ref(4095)), 4u) << k; // a page of its own
            EXPECT_NE(second & ~Ref(4095), page);
        }
    }
}

TEST(NodePool, ReleasedNodeIsTakenFirst) {
    ModelFixture f("");
    NodePool& pool = f.model.pool;
    Ref a = takeNode(pool, 3);
    Ref b = takeNode(pool, 3);
    releaseNode(pool, a, 3);
    EXPECT_EQ(takeNode(pool, 3), a);
    EXPECT_EQ(takeNode(pool, 3), b + nodeSize(3));
}

TEST(NodePool, FreeBytesCountCarvedButUnusedNodes) {
    ModelFixture f("");
    NodePool& pool = f.model.pool;
    EXPECT_EQ(freeNodeBytes(pool), 254u * 16u); // the root's page, less the root
    EXPECT_EQ(pool.pagesInUse, 1u);
    Ref n = takeNode(pool, 2); // carves a class-2 page
    EXPECT_EQ(freeNodeBytes(pool), 254u * 16u + 119u * 34u);
    releaseNode(pool, n, 2);
    EXPECT_EQ(freeNodeBytes(pool), 254u * 16u + 120u * 34u);
    EXPECT_EQ(pool.pagesInUse, 2u);
}

TEST(NodePool, SpentBudgetStillServesFreePagesButNoNewBlock) {
    ModelFixture f("", 1);
    NodePool& pool = f.model.pool;
    EXPECT_EQ(pool.blockBudget, 0);
    for (int i = 0; i < 255; ++i) ASSERT_NE(takeNode(pool, 230), layout::none) << i;
    EXPECT_EQ(takeNode(pool, 230), layout::none); // 256 pages: one for the root, 255 taken
    EXPECT_FALSE(pool.blockRefused);
    EXPECT_NE(takeNode(pool, 0), layout::none); // the root's page still has nodes
}

TEST(NodePool, ClassTableAgreesWithEveryPageWordAcrossItsPages) {
    // Classes of 226 entries and more fill a page with one node, so every take
    // carves a page; 17 blocks reach the table's second page.
    ModelFixture f("", 20);
    NodePool& pool = f.model.pool;
    const int pages = 17 * int(layout::pagesPerBlock);
    for (int i = 0; i < pages; ++i) {
        const int k = 226 + i % 31;
        const Ref node = takeNode(pool, k);
        ASSERT_NE(node, layout::none) << i;
        ASSERT_EQ(sizeClassOf(f.model.base, node), k) << i;
        ASSERT_EQ(classOfChild(f.model.base, node), k) << i;
    }
    EXPECT_EQ(pool.blocksObtained, 18); // the root's block and 17 more
}
