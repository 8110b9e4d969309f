// The two byte buffers of a morvane run: where coded or decoded bytes go, and
// where a compressed stream is read from.
//
// OutputBuffer reserves address space for the largest output a run can make and
// commits it as the bytes arrive, so the encoder never runs out of room however
// badly a source compresses, and a damaged header that names billions of bytes
// costs nothing until those bytes are really decoded.
//
// StreamReader is the one place where a compressed stream is checked. Reading past
// its end and every consistency test made by the decoder and the model go through
// `require`, which remembers the first failure. Past the end the reader hands out
// zeros, so the coder needs no test of its own, and the decoding loop only has to
// look at one flag after each byte.
#pragma once

#include "platform/memory.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane {

class OutputBuffer {
  public:
    // Starts an empty buffer that may grow to `limit` bytes (rounded up to whole
    // pages); false when the address space cannot be reserved. Whatever the buffer
    // held before is released.
    bool reset(std::uint64_t limit);

    void put(std::uint8_t byte) {
        if (writePos_ == committed_ && !grow()) return;
        region_.base()[writePos_++] = byte;
    }

    // True once a byte could not be stored (the system refused memory, or the
    // reserved space is full); such bytes are dropped.
    bool failed() const { return failed_; }
    std::size_t size() const { return writePos_; }
    std::size_t committedBytes() const { return committed_; }
    std::span<const std::uint8_t> bytes() const {
        return {region_.ok() ? region_.base() : nullptr, writePos_};
    }

  private:
    bool grow();

    platform::ReservedRegion region_; // address space for the whole limit
    std::size_t writePos_ = 0;        // next byte to write; the bytes before it are the content
    std::size_t committed_ = 0;       // bytes of the region backed by memory, a page multiple
    bool failed_ = false;             // a byte was dropped
};

struct StreamReader {
    std::span<const std::uint8_t> bytes; // the whole compressed file
    std::size_t readPos = 0;             // next byte to read
    bool damaged = false;                // a check failed; sticky

    explicit StreamReader(std::span<const std::uint8_t> stream) : bytes(stream) {}

    // Records damage when `condition` is false; returns `condition`.
    bool require(bool condition) {
        if (!condition) damaged = true;
        return condition;
    }

    // The next byte, or 0 (and damage) once the stream is used up. A stream the
    // encoder wrote is read exactly to its end, never beyond.
    std::uint8_t nextByte() {
        if (!require(readPos < bytes.size())) return 0;
        return bytes[readPos++];
    }
};

} // namespace morvane
