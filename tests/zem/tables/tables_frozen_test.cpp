// The tables are part of the file format: a file decodes only with the tables
// that made it. This pins them by a digest of their bytes, so no entry can drift
// by accident; a deliberate change updates the digest together with the golden
// files in the same commit.
#include "tests/support/sha256.h"
#include "zem/tables/tuned_tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

using namespace zem;

namespace {
std::vector<std::uint8_t> bytesOf(const TunedTables& t) {
    static_assert(std::endian::native == std::endian::little,
                  "the digest is over little-endian floats");
    std::vector<std::uint8_t> bytes(sizeof(TunedTables));
    std::memcpy(bytes.data(), &t, sizeof(TunedTables));
    return bytes;
}
} // namespace

TEST(TunedTables, AreFrozen) {
    static_assert(sizeof(TunedTables) == 3 * 512 * 4 + 5 * 144 * 4,
                  "no padding between the tables");
    EXPECT_EQ(testsupport::sha256Hex(bytesOf(defaultTunedTables())),
              "04380ccc0b8e8ec646b44294457b1eb058a4f0efd03b89faea7e003de40086fd");
}

TEST(TunedTables, KeepTheAnchorValuesOfTheFormat) {
    const TunedTables& t = defaultTunedTables();
    EXPECT_EQ(t.useRates[0][0][0], 0.0042847856f);
    EXPECT_EQ(t.probeRates[7][7][7], 0.30159545f);
    EXPECT_EQ(t.foundRates[0][7][7], 0.18669255f);
    EXPECT_EQ(t.foundBias[0][1][0], 0.51361066f);
    EXPECT_EQ(t.foundGain[1][8][7], 0.99601597f);
    EXPECT_EQ(t.bestBias[1][7][4], 10000.0f);
    EXPECT_EQ(t.bestBias[1][8][4], 10000.0f);
    EXPECT_EQ(t.spreadShare[1][0][0], 0.66050196f);
    EXPECT_EQ(t.spreadShare[0][8][0], 0.60092545f);
    for (int b = 0; b < 8; ++b)
        for (int a = 0; a < b; ++a)
            for (int l = 0; l < 8; ++l) {
                EXPECT_EQ(t.useRates[b][a][l], 0.0f);
                EXPECT_EQ(t.probeRates[b][a][l], 0.0f);
                EXPECT_EQ(t.foundRates[b][a][l], 0.0f);
            }
    for (int f = 0; f < 2; ++f)
        for (int m = 1; m <= 3; ++m)
            for (int j = 0; j < 8; ++j) EXPECT_EQ(t.probeBias[f][m][j], 0.0f);
}
