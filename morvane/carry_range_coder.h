// The 32-bit range coder of morvane, with carry handling at its low end.
//
// The encoder keeps `low` in a 32-bit word and lets additions overflow: an
// overflow is remembered in `carry` and added to the byte held back in `cache`.
// A byte can only be written once no carry can reach it any more, so the top byte
// of `low` at the last byte boundary waits in `cache`, and a run of 0xFF bytes
// behind it waits as a count in `pending` (a carry turns them all into 0x00).
// This avoids both a 64-bit `low` and the range shrinking tricks of carry-less
// coders, at the price of the "+1" in the interval step, which keeps the first
// byte of every stream 0 and the range of every interval positive.
//
// Both halves run the same interval step with 64-bit products, so the decoder's
// `range` follows the encoder's exactly; only `code` depends on the stream bytes.
// The hot operations are defined here so that the model's loop can inline them.
#pragma once

#include "morvane/stream_buffers.h"

#include <cstdint>

namespace morvane {

constexpr std::uint32_t rangeTop = 0xFFFFFFFFu;  // range of a fresh coder
constexpr std::uint32_t rangeBottom = 1u << 24;  // below this a byte is shifted out
constexpr std::uint32_t largestTotal = 1u << 16; // the largest total a caller may use

struct IntervalStep {
    std::uint32_t lowStep;  // offset of the new interval above the old low end
    std::uint32_t newRange; // range of the new interval
};

// The scaled interval [cum, cum + freq) of `total` within `range`: it begins one
// above the scaled start and ends at the scaled end.
inline IntervalStep intervalStep(std::uint32_t range, std::uint32_t cum, std::uint32_t freq,
                                 std::uint32_t total) {
    auto lowStep = static_cast<std::uint32_t>(std::uint64_t{cum} * range / total) + 1;
    auto highStep = static_cast<std::uint32_t>(std::uint64_t{cum + freq} * range / total);
    return {lowStep, highStep - lowStep};
}

struct CarryRangeEncoder {
    std::uint32_t low = 0;          // lower end of the interval, modulo 2^32
    std::uint32_t range = rangeTop; // width of the interval, >= rangeBottom between steps
    std::uint32_t cache = 0;        // top byte of low at the last byte boundary, not yet written
    std::uint32_t carry = 0;        // 1 when low overflowed since cache was set
    std::uint32_t pending = 0;      // bytes held back behind cache: 0xFF, or 0x00 after a carry
    OutputBuffer* output = nullptr; // where finished bytes go

    void startEncoding(OutputBuffer& out) {
        *this = CarryRangeEncoder{};
        output = &out;
    }

    // Codes [cum, cum + freq) of `total`; needs freq >= 1, cum + freq <= total <= 65536.
    void encodeInterval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        IntervalStep step = intervalStep(range, cum, freq, total);
        std::uint32_t sum = low + step.lowStep;
        if (sum < low) carry = 1;
        low = sum;
        range = step.newRange;
        while (range < rangeBottom) {
            range <<= 8;
            shiftLow();
        }
    }

    // Sets the top byte of low aside, writing out everything set aside before
    // once no carry can change it any more.
    void shiftLow() {
        if (low < 0xFF000000u || carry != 0) {
            output->put(static_cast<std::uint8_t>(cache + carry));
            auto held = static_cast<std::uint8_t>(carry - 1);
            for (; pending != 0; --pending) output->put(held);
            cache = low >> 24;
            carry = 0;
        } else {
            ++pending;
        }
        low <<= 8;
    }

    // Writes every byte still held back; nothing is coded afterwards.
    void finishEncoding() {
        for (int i = 0; i < 5; ++i) shiftLow();
    }
};

struct CarryRangeDecoder {
    std::uint32_t code = 0;         // coded value above the decoder's image of low
    std::uint32_t range = rangeTop; // follows the encoder's range step for step
    StreamReader* input = nullptr;  // the compressed stream

    // Reads the first five bytes; the first (always 0) is shifted out again.
    void startDecoding(StreamReader& in) {
        input = &in;
        range = rangeTop;
        code = 0;
        for (int i = 0; i < 5; ++i) code = (code << 8) | input->nextByte();
    }

    // Where the coded value lies, scaled to `total`. Below `total` on every stream
    // the encoder wrote; a damaged stream may give more, which the caller checks.
    std::uint32_t decodeTarget(std::uint32_t total) const {
        return static_cast<std::uint32_t>(std::uint64_t{code} * total / range);
    }

    void decodeInterval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        IntervalStep step = intervalStep(range, cum, freq, total);
        code -= step.lowStep;
        range = step.newRange;
        while (range < rangeBottom) {
            code = (code << 8) | input->nextByte();
            range <<= 8;
        }
    }

    // Consistency checks of the stream go through the reader's damage record.
    bool require(bool condition) { return input->require(condition); }
};

} // namespace morvane
