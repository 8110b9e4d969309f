// Counting the byte pairs of a stream into a 256 x 256 count matrix.
//
// The input is read in fixed-size chunks, so the memory of a run does not grow
// with the input, which may be larger than 4 GiB. The counter remembers the
// last byte of each chunk, so a pair that straddles two chunks is counted once,
// exactly as if the whole input had been one block. Counts wrap modulo 2^32.
#pragma once

#include "stats/matrix/count_matrix.h"
#include "stats/matrix/fault.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace bigrum {

constexpr std::size_t defaultChunkBytes = std::size_t{1} << 20;

struct BigramCounter {
    // Row r, column c counts the places where byte r is followed directly by byte c.
    stats::CountMatrix matrix{256, 256, std::vector<std::uint32_t>(256 * 256)};
    int previous = -1; // the last byte counted so far, -1 before the first one
};

// Counts the pairs of `bytes`, continuing the sequence that the counter has seen.
void countBytes(BigramCounter& counter, std::span<const std::uint8_t> bytes);

// Counts everything `in` yields until its end, `chunkBytes` (at least 1) at a
// time; the fault is cannotRead or outOfMemory.
stats::Fault countStream(BigramCounter& counter, std::FILE* in,
                         std::size_t chunkBytes = defaultChunkBytes);

} // namespace bigrum
