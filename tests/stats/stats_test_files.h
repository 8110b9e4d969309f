// Small helpers shared by the tests of the statistics tools: building the bytes
// of count-matrix and order files, reading words back, and listing a folder to
// see that a failed run left nothing behind.
#pragma once

#include "tests/support/test_support.h"

#include "stats/matrix/count_matrix.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace statstest {

inline void appendLe32(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(word >> 8 * b));
}

inline std::vector<std::uint8_t> matrixFileBytes(std::uint32_t columns, std::uint32_t rows,
                                                 const std::vector<std::uint32_t>& counts) {
    std::vector<std::uint8_t> bytes;
    appendLe32(bytes, columns);
    appendLe32(bytes, rows);
    for (std::uint32_t c : counts) appendLe32(bytes, c);
    return bytes;
}

inline std::vector<std::uint8_t> matrixFileBytes(const stats::CountMatrix& m) {
    return matrixFileBytes(m.columns, m.rows, m.counts);
}

inline std::vector<std::uint8_t> orderFileBytes(const std::vector<std::uint32_t>& order) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t index : order) appendLe32(bytes, index);
    return bytes;
}

inline std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return std::uint32_t{bytes.at(offset)} | std::uint32_t{bytes.at(offset + 1)} << 8 |
           std::uint32_t{bytes.at(offset + 2)} << 16 | std::uint32_t{bytes.at(offset + 3)} << 24;
}

inline std::vector<std::uint32_t> le32Words(const std::vector<std::uint8_t>& bytes,
                                            std::size_t offset = 0) {
    std::vector<std::uint32_t> words;
    for (std::size_t at = offset; at + 4 <= bytes.size(); at += 4)
        words.push_back(le32At(bytes, at));
    return words;
}

// The names in a folder, sorted (one helper for every suite).
using testsupport::folderEntries;

inline std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace statstest
