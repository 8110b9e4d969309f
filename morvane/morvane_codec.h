// Whole-buffer compression and decompression of morvane, in memory.
//
// A compressed file is the uncompressed length n (4 bytes, little-endian) followed
// by the range-coded stream of the n bytes under the order-0 model; there is no
// magic number and no checksum. These two entry points are what the program, the
// tests and the fuzzers share: they never exit, never throw and never read or
// write outside their buffers, whatever bytes they are given. Damage is found by
// the decoder's own consistency checks and by the fact that a stream the encoder
// wrote is read exactly to its end.
#pragma once

#include "morvane/stream_buffers.h"

#include <cstdint>
#include <span>

namespace morvane {

enum class RunStatus {
    ok,
    damaged,  // the compressed input is not something the encoder wrote
    tooLarge, // the source holds 2^32 bytes or more, or the header exceeds the caller's limit
    noMemory, // the system refused address space or memory for the output
};

constexpr std::uint64_t largestSource = 0xFFFFFFFFu; // the length field holds 32 bits
constexpr std::size_t headerSize = 4;

// The most bytes a compressed file for a source of `length` bytes can take: each
// byte codes at most two intervals, each interval shifts out at most three bytes,
// and the stream ends with five more.
constexpr std::uint64_t codedSizeBound(std::uint64_t length) {
    return headerSize + 5 + 6 * length;
}

// Compresses `source` into `coded` (header included).
RunStatus encodeBuffer(std::span<const std::uint8_t> source, OutputBuffer& coded);

// Decompresses a whole compressed file into `text`. A header naming more than
// `lengthLimit` bytes is refused as tooLarge before anything is decoded. On any
// status but ok, `text` holds an unfinished prefix and must not be used.
RunStatus decodeBuffer(std::span<const std::uint8_t> coded, OutputBuffer& text,
                       std::uint64_t lengthLimit = largestSource);

} // namespace morvane
