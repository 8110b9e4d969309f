// The count-matrix file and the order file shared by bigrum and colrank.
//
// A count-matrix file is two little-endian 32-bit header words, the column
// count then the row count, followed by rows x columns little-endian 32-bit
// counts in row-major order; there is no magic number and no trailer. An order
// file is a bare list of little-endian 32-bit column indices.
//
// Matrix files come from anywhere, so reading one is a parse of bytes already
// in memory that either yields a matrix or names the damage; the file path and
// a fuzzer feed the same parser.
#pragma once

#include "stats/matrix/fault.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace stats {

struct CountMatrix {
    std::uint32_t columns = 0;         // counts in each row
    std::uint32_t rows = 0;            // number of rows
    std::vector<std::uint32_t> counts; // rows x columns, row r column c at r * columns + c

    std::uint64_t cells() const { return std::uint64_t{columns} * rows; }
    std::uint32_t at(std::uint64_t row, std::uint64_t column) const {
        return counts[row * columns + column];
    }
};

constexpr std::size_t matrixHeaderBytes = 8;

struct ParsedMatrix {
    Fault fault;        // none when `matrix` holds the file's content
    CountMatrix matrix; // empty when the file is damaged
};

// Parses a whole count-matrix file. Bytes beyond the counts that the header
// announces are ignored; fewer bytes than it announces are damage.
ParsedMatrix parseCountMatrix(std::span<const std::uint8_t> file);

// Reads the whole file at `path` into memory, its length found by seeking to
// its end; faults are cannotOpen, cannotRead and outOfMemory.
Fault readWholeFile(const char* path, std::vector<std::uint8_t>& bytes);

// Write the file formats to an open stream; the fault is cannotWrite. Errors
// that stdio reports only when the stream is flushed surface there instead.
Fault writeCountMatrix(std::FILE* out, const CountMatrix& matrix);
Fault writeOrder(std::FILE* out, std::span<const std::uint32_t> order);

} // namespace stats
