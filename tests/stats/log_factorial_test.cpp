// The table-free log-factorial entries against the plain running sum: the
// closed-form repeated addition against the loop it replaces, and the entries
// against the full table, densely where runs of equal terms begin to form.
#include "stats/colrank/log_factorial.h"
#include "tests/stats/reference_colrank.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

using colrank::addRepeatedly;

namespace {

double addInLoop(double s, double f, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) s = s + f;
    return s;
}

std::uint32_t bitsOf(float x) {
    return std::bit_cast<std::uint32_t>(x);
}

} // namespace

TEST(AddRepeatedly, MatchesTheLoopBitForBit) {
    std::mt19937_64 rng(7);
    // f as a multiple of the unit u of the sum's binade: whole, quarter, exact
    // halves (rounding to even decides), three quarters, and arbitrary.
    const double fractions[] = {0.0, 0.25, 0.5, 0.75, -1.0};
    int checked = 0;
    for (int exponent : {-3, 0, 1, 20, 33, 36, 40, 52, 60}) {
        for (double fraction : fractions) {
            for (int trial = 0; trial < 20; ++trial) {
                double u = std::ldexp(1.0, exponent - 52); // unit of [2^e, 2^(e+1))
                // A start anywhere in the binade, often close to its top.
                std::uint64_t mantissa = (std::uint64_t{1} << 52) | (rng() >> 12);
                if (trial % 3 == 0) mantissa = (std::uint64_t{1} << 53) - 1 - rng() % 4000;
                double s = std::ldexp(static_cast<double>(mantissa), exponent - 52);
                double f = fraction >= 0 ? (static_cast<double>(rng() % 64) + fraction) * u
                                         : std::ldexp(static_cast<double>(rng() >> 11), -53) * 40;
                std::uint64_t n = rng() % 3000;
                ASSERT_EQ(addRepeatedly(s, f, n), addInLoop(s, f, n))
                    << "s=" << s << " f=" << f << " n=" << n;
                ++checked;
            }
        }
    }
    // Sums growing through many binades from zero, as the running sum does.
    for (double f : {0.0, 1.0, 1.5849625, 30.999998, 0.1}) {
        for (std::uint64_t n : {0, 1, 2, 3, 4, 5, 100, 100000}) {
            ASSERT_EQ(addRepeatedly(0.0, f, n), addInLoop(0.0, f, n)) << f << " x " << n;
            ++checked;
        }
    }
    EXPECT_GT(checked, 900);
}

TEST(LogFactorials, StartAsTheTableDefinesThem) {
    std::vector<std::uint64_t> indices = {0, 1, 2, 3, 4};
    std::vector<float> entries = colrank::logFactorialsAt(indices);
    EXPECT_EQ(entries[0], 0.0f);
    EXPECT_EQ(entries[1], 0.0f);
    EXPECT_EQ(entries[2], 1.0f);
    EXPECT_EQ(entries[3], static_cast<float>(1.0 + static_cast<float>(std::log2(3.0))));
    EXPECT_EQ(entries[4], static_cast<float>(3.0 + static_cast<float>(std::log2(3.0))));
}

TEST(LogFactorials, EqualTheFullTableBitForBit) {
    const std::uint64_t last = std::uint64_t{1} << 23;
    const std::vector<float> table = statstest::referenceLogFactorialTable(last);

    // Every index through the region where single terms turn into runs, then
    // windows and random indices up to the end, where runs are long.
    std::vector<std::uint64_t> indices;
    for (std::uint64_t i = 0; i < (1u << 16); ++i) indices.push_back(i);
    std::mt19937_64 rng(11);
    for (std::uint64_t at = std::uint64_t{1} << 16; at < last; at += rng() % 50000) {
        for (std::uint64_t i = at; i < at + 40 && i <= last; ++i) indices.push_back(i);
        at += 40;
    }
    indices.push_back(last);

    std::vector<float> entries = colrank::logFactorialsAt(indices);
    for (std::size_t k = 0; k < indices.size(); ++k)
        ASSERT_EQ(bitsOf(entries[k]), bitsOf(table[indices[k]])) << "log2(" << indices[k] << "!)";

    // Few, far-apart indices cross whole runs in one step each.
    std::vector<std::uint64_t> sparse = {5, 1000003, 4000000, last - 1, last};
    std::vector<float> sparseEntries = colrank::logFactorialsAt(sparse);
    for (std::size_t k = 0; k < sparse.size(); ++k)
        EXPECT_EQ(bitsOf(sparseEntries[k]), bitsOf(table[sparse[k]])) << sparse[k];
}
