// The straightforward column keys, kept only to check the program against: a
// table of every log2(i!) up to the total of all counts, built by the running
// sum, then each key read from it. Its memory grows with the total, so it only
// serves matrices of modest totals.
#pragma once

#include "stats/matrix/count_matrix.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace statstest {

inline std::vector<float> referenceLogFactorialTable(std::uint64_t last) {
    std::vector<float> table(last + 1);
    table[0] = 0.0f;
    double s = 0;
    for (std::uint64_t i = 1; i <= last; ++i) {
        s = s + static_cast<double>(static_cast<float>(std::log2(static_cast<double>(i))));
        table[i] = static_cast<float>(s);
    }
    return table;
}

inline std::vector<float> referenceKeys(const stats::CountMatrix& m) {
    std::uint64_t total = 0;
    for (std::uint32_t c : m.counts) total += c;
    std::vector<float> table = referenceLogFactorialTable(total);
    std::vector<float> keys(m.columns);
    for (std::uint32_t j = 0; j < m.columns; ++j) {
        std::uint64_t columnTotal = 0;
        double sum = 0;
        for (std::uint32_t r = 0; r < m.rows; ++r) {
            columnTotal += m.at(r, j);
            sum = sum + static_cast<double>(table[m.at(r, j)]);
        }
        keys[j] = static_cast<float>(static_cast<double>(table[columnTotal]) - sum);
    }
    return keys;
}

} // namespace statstest
