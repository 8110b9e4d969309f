// Deterministic inputs for the tests, made in memory instead of read from files
// that a fresh clone does not have.
//
// Every generator is a pure function of its size and seed, built on integer
// arithmetic alone (its own random source, no std:: distributions, no floating
// point), so the same call gives the same bytes with every compiler and library.
// The kinds cover what the compressors treat differently: text with words,
// lines, punctuation and repetition at short, medium and long distances;
// fixed-size binary records; runs of one byte; and incompressible random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testinputs {

using Bytes = std::vector<std::uint8_t>;

// A small random source (SplitMix64): fast, fully specified, good enough for data.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // A value in [0, bound), bound > 0.
    std::uint32_t below(std::uint32_t bound) { return std::uint32_t(next() % bound); }

  private:
    std::uint64_t state_;
};

// Prose of made-up words: sentences with capitals, commas, quotes and numbers,
// lines wrapped near 72 columns, blank lines between paragraphs. Word choice is
// skewed like natural language, and some sentences and phrases come back after
// short, medium and long distances, so long contexts pay off.
Bytes textLike(std::size_t size, std::uint64_t seed = 1);

// Records of 16 bytes, as a table dump would hold: a rising id, a type from a
// few values, flags, a slowly drifting value and a short name code.
Bytes binaryRecords(std::size_t size, std::uint64_t seed = 1);

// Runs of one byte value, from 1 to 300 bytes long.
Bytes runs(std::size_t size, std::uint64_t seed = 1);

// Uniformly random bytes.
Bytes randomBytes(std::size_t size, std::uint64_t seed = 1);

// Sections of all the kinds above in turn, each a few kilobytes, the way a file
// of mixed content (an archive, a document with images) switches between them.
Bytes mixed(std::size_t size, std::uint64_t seed = 1);

} // namespace testinputs
