// Keys are computed in two passes over the matrix: the first collects every
// count and every column total, the log-factorial entries are computed for
// exactly those values, and the second pass sums them per column in row order.
#include "stats/colrank/column_ranking.h"

#include "stats/colrank/log_factorial.h"

#include <algorithm>

namespace colrank {
namespace {

// log2(i!) for a fixed set of values i, looked up by value.
struct LogFactorials {
    std::vector<std::uint64_t> values; // ascending, distinct
    std::vector<float> entries;        // entries[k] = log2(values[k]!)

    float at(std::uint64_t value) const {
        auto it = std::lower_bound(values.begin(), values.end(), value);
        return entries[static_cast<std::size_t>(it - values.begin())];
    }
};

} // namespace

std::vector<ColumnKey> columnKeys(const stats::CountMatrix& matrix) {
    const std::uint32_t columns = matrix.columns;
    const std::uint64_t cells = matrix.cells();

    // Column totals without wrap-around: at most rows x (2^32 - 1) < 2^64.
    std::vector<std::uint64_t> totals(columns, 0);
    for (std::uint64_t r = 0; r < matrix.rows; ++r)
        for (std::uint32_t j = 0; j < columns; ++j) totals[j] += matrix.at(r, j);

    LogFactorials table;
    table.values.reserve(cells + columns);
    table.values.assign(matrix.counts.begin(), matrix.counts.end());
    table.values.insert(table.values.end(), totals.begin(), totals.end());
    std::sort(table.values.begin(), table.values.end());
    table.values.erase(std::unique(table.values.begin(), table.values.end()), table.values.end());
    table.entries = logFactorialsAt(table.values);

    std::vector<ColumnKey> keys(columns);
    for (std::uint32_t j = 0; j < columns; ++j) {
        double sum = 0;
        for (std::uint64_t r = 0; r < matrix.rows; ++r) sum += table.at(matrix.at(r, j));
        double key = static_cast<double>(table.at(totals[j])) - sum;
        keys[j] = {static_cast<std::int32_t>(j), static_cast<float>(key)};
    }
    return keys;
}

std::vector<std::uint32_t> rankColumns(const stats::CountMatrix& matrix) {
    std::vector<std::uint32_t> rank(matrix.columns);
    if (matrix.cells() == 0) {
        // Without counts every key is log2(0!) - 0 = 0, and ties keep column order;
        // a header of many columns and no rows costs no key table.
        for (std::uint32_t j = 0; j < matrix.columns; ++j) rank[j] = j;
        return rank;
    }
    std::vector<ColumnKey> keys = columnKeys(matrix);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ColumnKey& a, const ColumnKey& b) { return a.key > b.key; });
    for (std::size_t k = 0; k < keys.size(); ++k)
        rank[k] = static_cast<std::uint32_t>(keys[k].index);
    return rank;
}

stats::Fault checkRankable(const stats::CountMatrix& matrix) {
    stats::Fault fault;
    if (matrix.rows != matrix.columns && matrix.cells() != 0) {
        fault.kind = stats::FaultKind::notSquare;
        fault.columns = matrix.columns;
        fault.rows = matrix.rows;
        fault.length = stats::matrixHeaderBytes + 4 * matrix.cells();
    }
    return fault;
}

stats::CountMatrix permute(const stats::CountMatrix& matrix, std::span<const std::uint32_t> rank) {
    stats::CountMatrix out;
    out.columns = matrix.columns;
    out.rows = matrix.rows;
    out.counts.resize(matrix.cells());
    // A header may announce billions of rows and no columns: there is nothing to
    // move, and walking the rows alone would take billions of steps.
    if (out.counts.empty()) return out;
    std::uint64_t cell = 0;
    for (std::uint64_t k = 0; k < matrix.rows; ++k)
        for (std::uint64_t j = 0; j < matrix.columns; ++j)
            out.counts[cell++] = matrix.at(rank[k], rank[j]);
    return out;
}

RankedMatrix rankMatrixFile(std::span<const std::uint8_t> file) {
    RankedMatrix result;
    stats::ParsedMatrix parsed = stats::parseCountMatrix(file);
    if (parsed.fault) {
        result.fault = parsed.fault;
        return result;
    }
    if ((result.fault = checkRankable(parsed.matrix))) return result;
    result.order = rankColumns(parsed.matrix);
    result.permuted = permute(parsed.matrix, result.order);
    return result;
}

} // namespace colrank
