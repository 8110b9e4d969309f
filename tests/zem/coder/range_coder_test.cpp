// Tests of the range coder alone: its fixed points, its carry and held-back
// byte handling against an exact big-number model of the coded value, and
// round trips of interval sequences that must read back every byte written.
#include "zem/coder/range_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace {

using zem::coderTotal;
using Interval = std::pair<std::uint32_t, std::uint32_t>;

const std::vector<std::uint8_t> header(10, 0xAB); // stands in for the file header

// The coded value kept as an exact big number (most significant byte first).
// The last four bytes are the coder's 32-bit window; a carry out of the window
// ripples through the bytes in front of it. The encoder under test must emit
// exactly the bytes of this number, however it holds them back.
struct ExactEncoder {
    std::vector<std::uint8_t> number = std::vector<std::uint8_t>(5, 0);
    std::uint32_t range = 0xFFFFFFFFu;
    std::size_t shifts = 0;         // window moves, one per byte of the stream
    int carriesThroughFF = 0;       // carries that crossed at least one 0xFF byte
    std::size_t longestFFCarry = 0; // most 0xFF bytes a single carry turned to 0x00

    void encode(Interval iv) {
        std::uint64_t a = std::uint64_t{iv.first} * range / coderTotal;
        std::uint64_t b = std::uint64_t{iv.second} * range / coderTotal;
        std::uint64_t sum = a;
        std::size_t i = number.size();
        for (int k = 0; k < 4; ++k) {
            --i;
            sum += number[i];
            number[i] = static_cast<std::uint8_t>(sum);
            sum >>= 8;
        }
        std::size_t crossed = 0;
        while (sum != 0) {
            --i;
            if (number[i] == 0xFF) ++crossed;
            sum += number[i];
            number[i] = static_cast<std::uint8_t>(sum);
            sum >>= 8;
        }
        if (crossed > 0) ++carriesThroughFF;
        longestFFCarry = std::max(longestFFCarry, crossed);
        range = static_cast<std::uint32_t>(b - a);
        while (range < (1u << 24)) {
            range <<= 8;
            number.push_back(0);
            ++shifts;
        }
    }
};

struct Coded {
    std::vector<std::uint8_t> bytes; // header followed by the stream
    ExactEncoder exact;
};

Coded encodeAll(const std::vector<Interval>& intervals) {
    Coded c{header, {}};
    zem::RangeEncoder enc(c.bytes);
    enc.startEncoding();
    for (const Interval& iv : intervals) {
        enc.encodeInterval(iv.first, iv.second);
        c.exact.encode(iv);
    }
    enc.finishEncoding();
    return c;
}

// Checks the stream against the exact value, then decodes it: every target must
// fall in the interval coded, and the decoder must take in exactly the stream.
void expectRoundTrip(const std::vector<Interval>& intervals, const Coded& c) {
    ASSERT_TRUE(std::equal(header.begin(), header.end(), c.bytes.begin()));
    std::span<const std::uint8_t> stream(c.bytes.data() + header.size(),
                                         c.bytes.size() - header.size());
    ASSERT_EQ(stream.size(), 5 + c.exact.shifts);
    EXPECT_EQ(stream[0], 0);
    // The flush writes the whole number: the bytes behind it would all be zero.
    EXPECT_TRUE(
        std::equal(stream.begin(), stream.end(), c.exact.number.begin(), c.exact.number.end()));

    zem::RangeDecoder dec(stream);
    dec.startDecoding();
    for (std::size_t i = 0; i < intervals.size(); ++i) {
        std::uint32_t t = dec.decodeTarget();
        ASSERT_GE(t, intervals[i].first) << "interval " << i;
        ASSERT_LT(t, intervals[i].second) << "interval " << i;
        dec.decodeInterval(intervals[i].first, intervals[i].second);
    }
    EXPECT_EQ(dec.consumed(), stream.size());
    EXPECT_FALSE(dec.overrun);
}

TEST(RangeCoder, FullIntervalLeavesLowAndRangeUnchanged) {
    // From the start and from a state with a narrowed range and a non-zero low.
    for (std::size_t before : {0, 3}) {
        std::vector<std::uint8_t> out;
        zem::RangeEncoder enc(out);
        enc.startEncoding();
        for (std::size_t i = 0; i < before; ++i) enc.encodeInterval(1234567, 7654321);
        const std::uint32_t low = enc.low, range = enc.range;
        const std::size_t written = out.size();
        enc.encodeInterval(0, coderTotal);
        EXPECT_EQ(enc.low, low);
        EXPECT_EQ(enc.range, range);
        EXPECT_EQ(out.size(), written);
    }
}

TEST(RangeCoder, StreamOfZerosGivesTargetZero) {
    const std::vector<std::uint8_t> zeros(5, 0);
    zem::RangeDecoder dec(zeros);
    dec.startDecoding();
    EXPECT_EQ(dec.code, 0u);
    EXPECT_EQ(dec.range, 0xFFFFFFFFu);
    EXPECT_EQ(dec.decodeTarget(), 0u);
    EXPECT_EQ(dec.consumed(), 5u);
    EXPECT_FALSE(dec.overrun);
}

TEST(RangeCoder, SingleIntervalAsForATwoByteFile) {
    struct Case {
        Interval interval;
        std::size_t streamBytes; // 5 plus one byte per renormalisation
    };
    const Case cases[] = {
        {{0, coderTotal}, 5},       {{0, 1}, 7},
        {{9999999, coderTotal}, 7}, {{4000000, 4039062}, 6}, // width just below 2^24
        {{4000000, 4039063}, 5},                             // width just above 2^24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval.first << ".." << c.interval.second);
        Coded coded = encodeAll({c.interval});
        EXPECT_EQ(coded.bytes.size(), header.size() + c.streamBytes);
        expectRoundTrip({c.interval}, coded);
    }
}

// The narrowest interval that holds the next 2^32 boundary of `low` strictly
// inside, if the current interval reaches past it. Coding it leaves `low` just
// below the boundary: its top bytes come out as 0xFF and are held back, and a
// carry can still reach them.
std::optional<Interval> straddling(const zem::RangeEncoder& enc) {
    std::uint64_t d = (std::uint64_t{1} << 32) - enc.low;
    if (d >= enc.range) return std::nullopt;
    auto lo = static_cast<std::uint32_t>((d * coderTotal + enc.range - 1) / enc.range - 1);
    std::uint32_t hi = lo + 1;
    if (zem::scaledCount(hi, enc.range) <= d) ++hi;
    return Interval{lo, hi};
}

// A long held-back run; the last interval then lands above the boundary (a carry
// turns the run into 0x00 and raises the cache byte) or below it (the run is
// written as 0xFF).
std::vector<Interval> heldBackRun(bool carryAtEnd, std::size_t& pendingBeforeLast) {
    std::vector<Interval> intervals = {{5000000, 5000001}}; // low = 0x7FFFFFFF, tiny range
    std::vector<std::uint8_t> scratch;
    zem::RangeEncoder enc(scratch);
    enc.startEncoding();
    enc.encodeInterval(5000000, 5000001);
    for (int step = 0; step < 12; ++step) {
        Interval iv = straddling(enc).value();
        intervals.push_back(iv);
        enc.encodeInterval(iv.first, iv.second);
    }
    pendingBeforeLast = enc.pending;
    intervals.push_back(carryAtEnd ? Interval{coderTotal - 1, coderTotal} : Interval{0, 1});
    return intervals;
}

TEST(RangeCoder, HeldBackFFRunsComeOutAsFFOrAsZeroAfterACarry) {
    for (bool carry : {true, false}) {
        SCOPED_TRACE(carry ? "carry" : "no carry");
        std::size_t pending = 0;
        std::vector<Interval> intervals = heldBackRun(carry, pending);
        ASSERT_GE(pending, 12u);
        Coded coded = encodeAll(intervals);
        // Stream: the leading 0, the cache byte 0x7F (0x80 after the carry), then the run.
        const std::uint8_t* s = coded.bytes.data() + header.size();
        EXPECT_EQ(s[0], 0);
        EXPECT_EQ(s[1], carry ? 0x80 : 0x7F);
        for (std::size_t i = 0; i < pending; ++i) ASSERT_EQ(s[2 + i], carry ? 0x00 : 0xFF) << i;
        EXPECT_EQ(coded.exact.longestFFCarry, carry ? pending : 0u);
        expectRoundTrip(intervals, coded);
    }
}

// Random interval sequences; the generator uses the raw engine output so the
// sequence is the same with every standard library.
std::vector<Interval> randomIntervals(std::uint32_t seed, int profile, std::size_t count) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> scratch;
    zem::RangeEncoder shadow(scratch); // follows the sequence to steer profile 2
    shadow.startEncoding();
    std::vector<Interval> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t lo = 0, width = 0;
        std::optional<Interval> steer = profile == 2 ? straddling(shadow) : std::nullopt;
        if (steer && gen() % 4 != 0) {
            // held-back runs of random length
            lo = steer->first;
            width = steer->second - lo;
        } else if (profile == 1 || profile == 2) {
            // narrow, as for improbable bytes: many renormalisations
            lo = gen() % (coderTotal - 64);
            width = 1 + gen() % 64;
        } else {
            // anywhere, any width
            lo = gen() % coderTotal;
            width = 1 + gen() % (coderTotal - lo);
        }
        out.push_back({lo, lo + width});
        shadow.encodeInterval(lo, lo + width);
    }
    return out;
}

TEST(RangeCoder, RandomSequencesDecodeExactly) {
    int carries = 0;
    std::size_t longest = 0;
    for (int profile = 0; profile < 3; ++profile) {
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "profile " << profile << " seed " << seed);
            std::vector<Interval> intervals = randomIntervals(seed, profile, 20000);
            Coded coded = encodeAll(intervals);
            expectRoundTrip(intervals, coded);
            carries += coded.exact.carriesThroughFF;
            longest = std::max(longest, coded.exact.longestFFCarry);
        }
    }
    // The sequences must really have exercised carries through held-back runs.
    EXPECT_GT(carries, 1000);
    EXPECT_GE(longest, 20u);
}

TEST(RangeCoder, TruncatedStreamIsNoticed) {
    std::vector<Interval> intervals = randomIntervals(7, 1, 200);
    Coded coded = encodeAll(intervals);
    std::span<const std::uint8_t> stream(coded.bytes.data() + header.size(),
                                         coded.bytes.size() - header.size() - 3);
    zem::RangeDecoder dec(stream);
    dec.startDecoding();
    for (const Interval& iv : intervals) dec.decodeInterval(iv.first, iv.second);
    EXPECT_TRUE(dec.overrun);
    EXPECT_EQ(dec.consumed(), stream.size());
}

TEST(RangeCoder, DamagedCodeAboveRangeGivesTargetBeyondEveryInterval) {
    // No encoder writes 0xFF behind the leading 0: code starts at the top of the
    // range, and after a narrow interval it lies far beyond the range.
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    zem::RangeDecoder dec(bytes);
    dec.startDecoding();
    EXPECT_EQ(dec.decodeTarget(), coderTotal);
    dec.decodeInterval(0, 1);
    EXPECT_GT(dec.code, dec.range);
    EXPECT_EQ(dec.decodeTarget(), coderTotal);
    EXPECT_FALSE(dec.overrun);
}

} // namespace
