// The range coder of zem: every byte after the first is coded as one interval
// out of a fixed decimal total of 10,000,000.
//
// A 32-bit low/range coder. A carry out of `low` is never pushed back into bytes
// already appended; the last byte moved out of `low` is held back as `cache`,
// followed by a count of 0xFF bytes (`pending`) that a later carry turns into
// 0x00. So the output only ever grows at its end and can share its buffer with
// the file header in front of it. The per-interval operations live in this
// header so that the estimator's per-byte loop inlines them.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zem {

// Every interval is given as lo < hi <= coderTotal.
inline constexpr std::uint32_t coderTotal = 10'000'000;

// A range below this is widened by one byte; it keeps at least 24 bits of precision.
inline constexpr std::uint32_t coderRenormBelow = 1u << 24;

// floor(count * range / coderTotal). The quotient fits 32 bits since count <= coderTotal.
inline std::uint32_t scaledCount(std::uint32_t count, std::uint32_t range) {
    return static_cast<std::uint32_t>(std::uint64_t{count} * range / coderTotal);
}

struct RangeEncoder {
    explicit RangeEncoder(std::vector<std::uint8_t>& output) : out(&output) {}

    // Fresh state; nothing is written until the first byte leaves `low`.
    void startEncoding();
    // Narrows the interval to [lo, hi) of coderTotal; bytes that became final go out.
    void encodeInterval(std::uint32_t lo, std::uint32_t hi) {
        assert(lo < hi && hi <= coderTotal);
        std::uint32_t a = scaledCount(lo, range);
        low += a;
        if (low < a) ++carry;
        range = scaledCount(hi, range) - a;
        while (range < coderRenormBelow) {
            range <<= 8;
            shiftLow();
        }
    }
    // Moves the top byte out of `low`. A 0xFF is only counted, since a later
    // carry may still turn it into 0x00; any other byte, or a carry, settles
    // `cache` and the counted bytes, which go out, and becomes the new `cache`.
    void shiftLow() {
        if (low < 0xFF000000u || carry != 0) {
            out->push_back(static_cast<std::uint8_t>(cache + carry));
            for (; pending > 0; --pending) out->push_back(static_cast<std::uint8_t>(carry + 0xFFu));
            carry = 0;
            cache = low >> 24;
        } else {
            ++pending;
        }
        low <<= 8;
    }
    // Flushes the last interval: five shifts write `cache`, the pending bytes and
    // the four bytes of `low`.
    void finishEncoding();
    // Bytes moved out of `low` so far, written or held back, plus the output's
    // start: every shift adds one, so the difference over a stretch of coding,
    // times 8, plus log2 of the range's shrinking, is exactly the bits it took.
    std::size_t shifted() const { return out->size() + pending; }

    std::uint32_t range = 0xFFFFFFFFu; // width of the current interval
    std::uint32_t low = 0;             // low end of the interval, modulo 2^32
    std::uint32_t carry = 0;           // wraps of `low` since the last byte went out (at most 1)
    std::uint32_t cache = 0;           // byte moved out of `low` but not yet written, 0..255
    std::uint32_t pending = 0;         // 0xFF bytes held back behind `cache`
    std::vector<std::uint8_t>* out;    // coded bytes are appended here
};

struct RangeDecoder {
    explicit RangeDecoder(std::span<const std::uint8_t> coded) : input(coded) {}

    // Reads the first five bytes; the first only holds the encoder's leading 0.
    void startDecoding();
    // The count t with lo <= t < hi for the interval the encoder coded next.
    // A damaged stream can leave `code` >= `range`; t then comes out as
    // coderTotal or more (clamped to coderTotal), beyond every interval, so the
    // caller's search finds nothing and can report the damage.
    std::uint32_t decodeTarget() const {
        assert(range != 0);
        std::uint64_t t = ((std::uint64_t{code} + 1) * coderTotal - 1) / range;
        return t < coderTotal ? static_cast<std::uint32_t>(t) : coderTotal;
    }
    // Removes the interval found with the target and takes in the bytes that became due.
    void decodeInterval(std::uint32_t lo, std::uint32_t hi) {
        assert(lo < hi && hi <= coderTotal);
        std::uint32_t a = scaledCount(lo, range);
        code -= a;
        range = scaledCount(hi, range) - a;
        while (range < coderRenormBelow) {
            code = (code << 8) + nextByte();
            range <<= 8;
        }
    }
    // The next stream byte; past the end the end-of-file value -1 (as 0xFFFFFFFF,
    // so adding it subtracts one) and `overrun` is set.
    std::uint32_t nextByte() {
        if (position < input.size()) return input[position++];
        overrun = true;
        return 0xFFFFFFFFu;
    }
    // Stream bytes taken in so far (reads past the end not counted).
    std::size_t consumed() const { return position; }

    std::uint32_t range = 0xFFFFFFFFu;   // width of the current interval
    std::uint32_t code = 0;              // coded value minus the interval's low end
    std::span<const std::uint8_t> input; // the coded stream behind the header
    std::size_t position = 0;            // index of the next byte of `input`
    bool overrun = false;                // a byte was wanted past the end: damage
};

} // namespace zem
