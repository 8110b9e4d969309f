// The carry range coder on its own: the published byte vectors, a carry into a
// held-back byte, and random interval sequences decoded back exactly.
#include "morvane/carry_range_coder.h"
#include "tests/morvane/morvane_test_util.h"

#include <gtest/gtest.h>

#include <random>

using namespace morvane;
using morvanetest::bytesOf;
using morvanetest::emptyFile;
using morvanetest::hexBytes;
using morvanetest::oneByteFile;

namespace {

// One coded interval: [cum, cum + freq) out of total.
struct Interval {
    std::uint32_t cum, freq, total;
};

// The buffer is reset to 5 bytes plus 3 for each interval. failed() staying false shows the stream
// fit in that room.
std::vector<std::uint8_t> encodeIntervals(const std::vector<Interval>& intervals) {
    OutputBuffer out;
    EXPECT_TRUE(out.reset(5 + 3 * intervals.size()));
    CarryRangeEncoder encoder;
    encoder.startEncoding(out);
    for (const Interval& i : intervals) encoder.encodeInterval(i.cum, i.freq, i.total);
    encoder.finishEncoding();
    EXPECT_FALSE(out.failed());
    return bytesOf(out.bytes());
}

struct CoderCase {
    const char* name;
    std::vector<Interval> intervals;
    std::vector<std::uint8_t> stream;
    // For example, the "two intervals" case expects a target of 65 for the interval {65, 1, 257}.
    std::vector<std::uint32_t> targets; // decodeTarget before each interval
};

// The first two are the streams of the known files "" and "A".
const std::vector<CoderCase> coderCases = {
    {"nothing coded", {}, emptyFile.stream(), {}},
    {"two intervals", {{0, 1, 1}, {65, 1, 257}}, oneByteFile.stream(), {0, 65}},
    {"carry into held-back bytes",
     {{2, 2, 4}, {254, 2, 257}, {0, 1, 2}, {253, 2, 256}, {202, 3, 257}},
     hexBytes("00 FF 00 48 EC DD 49"),
     {3, 254, 0, 254, 202}},
};

} // namespace

TEST(CarryRangeCoder, WritesTheKnownStreams) {
    for (const CoderCase& c : coderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeIntervals(c.intervals), c.stream);
    }
}

// The decoder is driven with the same intervals. Each target must fall in the expected place, and
// the reader must stop exactly at the stream's end without reading beyond it.
TEST(CarryRangeCoder, DecodesTheKnownStreamsReadingExactlyTheirBytes) {
    for (const CoderCase& c : coderCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t>& stream = c.stream;
        StreamReader reader(stream);
        CarryRangeDecoder decoder;
        decoder.startDecoding(reader);
        ASSERT_EQ(c.targets.size(), c.intervals.size());
        for (std::size_t k = 0; k < c.intervals.size(); ++k) {
            const Interval& i = c.intervals[k];
            EXPECT_EQ(decoder.decodeTarget(i.total), c.targets[k]) << "interval " << k;
            decoder.decodeInterval(i.cum, i.freq, i.total);
        }
        EXPECT_EQ(reader.readPos, stream.size());
        EXPECT_FALSE(reader.damaged);
    }
}

// The decoder skips the first byte, which is always 0, and loads the next four into code, so
// readPos ends at 5.
TEST(CarryRangeCoder, StartDecodingKeepsTheFourBytesAfterTheFirst) {
    std::vector<std::uint8_t> stream = oneByteFile.stream();
    StreamReader reader(stream);
    CarryRangeDecoder decoder;
    decoder.startDecoding(reader);
    EXPECT_EQ(decoder.code, 0x40BF40C0u);
    EXPECT_EQ(reader.readPos, 5u);
}

// After four intervals, 0xFE waits in cache and one byte waits as pending, with no carry yet. The
// fifth interval raises a carry but writes nothing more. shiftLow then adds the carry: FE becomes
// FF and the pending FF becomes 00, so the output grows from "00" to "00 FF 00", the start of the
// known stream.
TEST(CarryRangeCoder, CarryReachesTheHeldBackCacheAndPendingByte) {
    OutputBuffer out;
    ASSERT_TRUE(out.reset(64));
    CarryRangeEncoder encoder;
    encoder.startEncoding(out);
    for (Interval i : {Interval{2, 2, 4}, {254, 2, 257}, {0, 1, 2}, {253, 2, 256}}) {
        encoder.encodeInterval(i.cum, i.freq, i.total);
    }
    EXPECT_EQ(encoder.cache, 0xFEu);
    EXPECT_EQ(encoder.pending, 1u);
    EXPECT_EQ(encoder.carry, 0u);
    encoder.encodeInterval(202, 3, 257);
    EXPECT_EQ(encoder.carry, 1u);
    EXPECT_EQ(bytesOf(out.bytes()), hexBytes("00")); // FE and FF are still held back
    encoder.shiftLow();
    EXPECT_EQ(bytesOf(out.bytes()), hexBytes("00 FF 00"));
}

// 200 rounds of 0 to 1999 intervals each. Every stream must decode with every target inside its
// interval, and with exactly the stream's bytes read.
TEST(CarryRangeCoder, RandomIntervalsDecodeBackAndUseOneBytePerShift) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<Interval> intervals(rng() % 2000);
        for (Interval& i : intervals) {
            // Mostly tiny intervals of large totals, so shifts, pending runs and
            // carries are frequent; sometimes the whole total.
            i.total = 1 + rng() % (1u << 16);
            // A quarter of the time freq is the whole total; otherwise it is 1 to 3, capped at
            // total. cum is drawn so that cum + freq never passes total.
            i.freq = rng() % 4 == 0 ? i.total : 1 + rng() % std::min<std::uint32_t>(i.total, 3);
            i.cum = rng() % (i.total - i.freq + 1);
        }
        std::vector<std::uint8_t> stream = encodeIntervals(intervals);
        // Every stream starts with a 0 byte, which startDecoding skips.
        ASSERT_EQ(stream.at(0), 0);
        StreamReader reader(stream);
        CarryRangeDecoder decoder;
        decoder.startDecoding(reader);
        for (const Interval& i : intervals) {
            std::uint32_t target = decoder.decodeTarget(i.total);
            ASSERT_GE(target, i.cum);
            ASSERT_LT(target, i.cum + i.freq);
            decoder.decodeInterval(i.cum, i.freq, i.total);
        }
        ASSERT_EQ(reader.readPos, stream.size()) << "round " << round;
        ASSERT_FALSE(reader.damaged);
    }
}

TEST(CarryRangeCoder, ReadingPastTheEndIsRecordedAsDamage) {
    std::vector<std::uint8_t> stream = oneByteFile.stream();
    // startDecoding needs five bytes, so three are too few: the reader must flag damage and stop
    // at the end rather than go past it.
    stream.resize(3); // the first three of its six bytes
    StreamReader reader(stream);
    CarryRangeDecoder decoder;
    decoder.startDecoding(reader);
    EXPECT_TRUE(reader.damaged);
    EXPECT_EQ(reader.readPos, stream.size());
}
