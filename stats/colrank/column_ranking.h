// Ranking the columns of a count matrix by the information in their counts.
//
// The key of a column is log2(T! / (c0! c1! ...)), the base-2 logarithm of the
// multinomial coefficient of its counts, T being the column total: a column
// whose counts spread over many rows has a high key, a column of zeros or of a
// single non-zero count has the key 0. The columns are sorted by falling key,
// ties keeping ascending column index, and the same ranking then orders both
// the rows and the columns of the output matrix.
//
// Sums are taken in double precision and the log-factorial entries and keys
// are stored as floats, so the results are the same bits on every platform.
#pragma once

#include "stats/matrix/count_matrix.h"
#include "stats/matrix/fault.h"

#include <cstdint>
#include <span>
#include <vector>

namespace colrank {

struct ColumnKey {
    std::int32_t index; // the column's index in the input matrix
    float key;          // log2 of the multinomial coefficient of its counts
};

// The key of every column, in column order.
std::vector<ColumnKey> columnKeys(const stats::CountMatrix& matrix);

// The input column index of each rank, highest key first (a stable sort).
std::vector<std::uint32_t> rankColumns(const stats::CountMatrix& matrix);

// notSquare when the ranking cannot order the rows: rows differ from columns
// while there is at least one cell.
stats::Fault checkRankable(const stats::CountMatrix& matrix);

// out[k][j] = in[rank[k]][rank[j]]; needs checkRankable to pass.
stats::CountMatrix permute(const stats::CountMatrix& matrix, std::span<const std::uint32_t> rank);

struct RankedMatrix {
    stats::Fault fault;               // none when the fields below hold the result
    std::vector<std::uint32_t> order; // the content of "colrank.ord"
    stats::CountMatrix permuted;      // the content of "colrank.frq"
};

// The whole computation on the bytes of a count-matrix file: parse, check, rank
// and permute. Any byte sequence gives a result or a fault.
RankedMatrix rankMatrixFile(std::span<const std::uint8_t> file);

} // namespace colrank
