// The order-0 model: the intervals it asks the coder for, its list after known
// inputs, rescaling and forgetting, and a decoder that keeps the same list.
#include "morvane/carry_range_coder.h"
#include "morvane/order0_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// One request from the model to the coder: cumulative start, width and total. The defaulted
// equality lets whole recorded sequences be compared at once.
struct Call {
    std::uint32_t cum, freq, total;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << "(" << c.cum << ", " << c.freq << ", " << c.total << ")";
}

// Stands in for the encoder and records what the model asks it to code.
struct RecordingEncoder {
    std::vector<Call> calls;
    void encodeInterval(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        calls.push_back({cum, freq, total});
    }
};

// Codes each character as an unsigned byte, so characters above 127 become 128 to 255, and returns
// the requests in order. The model keeps its state, so repeated calls on one model continue a
// single stream.
std::vector<Call> codeText(Order0Model& model, const std::string& text) {
    RecordingEncoder encoder;
    for (char c : text) model.encodeSymbol(static_cast<std::uint8_t>(c), encoder);
    return encoder.calls;
}

struct Seen {
    char symbol;
    std::uint32_t freq;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.symbol << " " << s.freq;
}

// The first seenCount entries are the seen part, in model order. The entries after them are the
// unseen symbols that escapes index into.
std::vector<Seen> seenPart(const Order0Model& model) {
    std::vector<Seen> seen;
    for (std::uint32_t k = 0; k < model.seenCount; ++k) {
        seen.push_back({static_cast<char>(model.entries[k].symbol), model.entries[k].freq});
    }
    return seen;
}

std::uint32_t freqOf(const Order0Model& model, char symbol) {
    for (const FreqEntry& e : model.entries) {
        if (e.symbol == static_cast<std::uint8_t>(symbol)) return e.freq;
    }
    return 0;
}

} // namespace

TEST(Order0Model, AbracadabraAsksForTheKnownIntervals) {
    Order0Model model;
    // A new byte is coded as an escape over the seen part and then as its index among the unseen
    // entries. The first a escapes with (0, 1, 1) and is index 97 of 257. b is then index 97 of
    // 256, because a has left the unseen part. A new symbol enters at 4 and adds 4 to the escape,
    // and a hit adds 8, so the total climbs 1, 9, 17, 25.
    EXPECT_EQ(codeText(model, "abracadabra"), (std::vector<Call>{{0, 1, 1},
                                                                 {97, 1, 257},
                                                                 {4, 5, 9},
                                                                 {97, 1, 256},
                                                                 {8, 9, 17},
                                                                 {112, 1, 255},
                                                                 {0, 4, 25},
                                                                 {20, 13, 33},
                                                                 {96, 1, 254},
                                                                 {0, 12, 41},
                                                                 {32, 17, 49},
                                                                 {96, 1, 253},
                                                                 {0, 20, 57},
                                                                 {28, 4, 65},
                                                                 {40, 4, 73},
                                                                 {0, 28, 81}}));
    // a enters at 4 and is hit four times, giving 4 + 4*8 = 36. The escape is 1 + 4*5 = 21, and
    // the total is 36 + 12 + 12 + 4 + 4 + 21 = 89.
    EXPECT_EQ(model.totFreq, 89u);
    EXPECT_EQ(model.escFreq, 21u);
    EXPECT_EQ(seenPart(model),
              (std::vector<Seen>{{'a', 36}, {'b', 12}, {'r', 12}, {'c', 4}, {'d', 4}}));
}

TEST(Order0Model, HitsDoNotReorderTheList) {
    Order0Model model;
    EXPECT_EQ(codeText(model, "abbb"),
              (std::vector<Call>{
                  {0, 1, 1}, {97, 1, 257}, {4, 5, 9}, {97, 1, 256}, {4, 4, 17}, {4, 12, 25}}));
    EXPECT_EQ(seenPart(model), (std::vector<Seen>{{'a', 4}, {'b', 20}}));
    // The escape starts at the sum of the seen part, 4 + 20 = 24, and c is index 97 of 255 since a
    // and b are gone. This escape is what moves b, now at 20, ahead of a.
    EXPECT_EQ(codeText(model, "c"), (std::vector<Call>{{24, 9, 33}, {97, 1, 255}}));
    EXPECT_EQ(seenPart(model), (std::vector<Seen>{{'b', 20}, {'a', 4}, {'c', 4}}));
}

TEST(Order0Model, RescalesOnceTheTotalPassesTheLimit) {
    Order0Model model;
    codeText(model, std::string(8192, 'q'));
    // The first q enters at 4 with the escape at 5, and each of the other 8191 adds 8: the total
    // is 9 + 8191*8 = 65537, with q at 65532.
    EXPECT_EQ(model.totFreq, 65537u);
    EXPECT_EQ(model.escFreq, 5u);
    EXPECT_EQ(model.entries[0].freq, 65532u);

    // The next byte rescales first and is then coded against the halved total.
    EXPECT_EQ(codeText(model, "q"), (std::vector<Call>{{0, 32766, 32769}}));
    // Halving gives q 32766 and turns the escape's 5 into 3, for a total of 32769. The coded q
    // then adds its usual 8.
    EXPECT_EQ(model.escFreq, 3u);
    EXPECT_EQ(model.entries[0].freq, 32766u + 8);
    EXPECT_EQ(model.totFreq, 32769u + 8);
}

TEST(Order0Model, RareSymbolsAreForgottenAtTheThirdRescaleAndEscapedAgain) {
    Order0Model model;
    codeText(model, "xy");
    std::vector<std::uint32_t> rareFreqs; // freq of x after each rescale
    while (rareFreqs.size() < 3) {
        std::uint32_t before = model.totFreq;
        codeText(model, "a");
        // A rescale shows up as the total dropping below its value before the byte.
        if (model.totFreq < before) rareFreqs.push_back(freqOf(model, 'x'));
    }
    // x entered at 4 and becomes 2, then 1, then 0 over the three rescales. At 0 it leaves the
    // seen part.
    EXPECT_EQ(rareFreqs, (std::vector<std::uint32_t>{2, 1, 0}));
    // Forgotten together, x and y lead the unseen part in their sorted order.
    ASSERT_EQ(model.seenCount, 1u);
    EXPECT_EQ(model.entries[1].symbol, std::uint32_t{'x'});
    EXPECT_EQ(model.entries[2].symbol, std::uint32_t{'y'});

    std::uint32_t total = model.totFreq;
    std::uint32_t escape = model.escFreq;
    // y is new again, so it is coded as the escape (the last interval) and then as index 1 of 256,
    // right behind x.
    EXPECT_EQ(codeText(model, "y"),
              (std::vector<Call>{{total - escape, escape, total}, {1, 1, 256}}));
}

TEST(Order0Model, NeverEscapesOnceEveryByteValueIsSeen) {
    Order0Model model;
    std::string all;
    for (int v = 0; v < 256; ++v) all += static_cast<char>(v);
    codeText(model, all);
    EXPECT_EQ(model.seenCount, 256u);
    EXPECT_EQ(model.escFreq, 1u + 4 * 256);
    EXPECT_EQ(model.entries[256].symbol, 256u); // the uncodable symbol stays last

    std::mt19937 rng(7);
    std::string more;
    for (int i = 0; i < 20000; ++i) more += static_cast<char>(rng() % 3 == 0 ? rng() : 'e');
    std::vector<Call> calls = codeText(model, more); // includes rescales
    // One request per byte means no byte escaped. Every interval ending below the total keeps the
    // escape's share at the top.
    EXPECT_EQ(calls.size(), more.size());
    for (const Call& c : calls) ASSERT_LT(c.cum + c.freq, c.total) << c;
}

TEST(Order0Model, DecoderKeepsTheSameListAsTheEncoder) {
    // Bursts of changing alphabets: new symbols, hits, rescales and forgetting.
    std::mt19937 rng(99);
    std::vector<std::uint8_t> text;
    for (int burst = 0; burst < 40; ++burst) {
        // Each burst draws from 1 to 40 consecutive values starting at a random base. The byte
        // cast wraps values past 255 to the low end.
        std::uint32_t alphabet = 1 + rng() % 40;
        std::uint32_t base = rng() % 256;
        for (int i = 0; i < 3000; ++i)
            text.push_back(static_cast<std::uint8_t>(base + rng() % alphabet));
    }
    OutputBuffer stream;
    ASSERT_TRUE(stream.reset(10 * text.size()));
    CarryRangeEncoder encoder;
    encoder.startEncoding(stream);
    Order0Model encoding;
    for (std::uint8_t byte : text) encoding.encodeSymbol(byte, encoder);
    encoder.finishEncoding();

    StreamReader reader(stream.bytes());
    CarryRangeDecoder decoder;
    decoder.startDecoding(reader);
    Order0Model decoding;
    Order0Model mirror; // the encoder's list, advanced byte by byte
    RecordingEncoder ignored;
    for (std::size_t i = 0; i < text.size(); ++i) {
        ASSERT_EQ(decoding.decodeSymbol(decoder), text[i]) << "byte " << i;
        mirror.encodeSymbol(text[i], ignored);
        // Checking after every byte finds the first byte at which the decoder's list and the
        // encoder's list drift apart.
        ASSERT_EQ(decoding.totFreq, mirror.totFreq) << "byte " << i;
        ASSERT_EQ(decoding.escFreq, mirror.escFreq) << "byte " << i;
        ASSERT_EQ(decoding.seenCount, mirror.seenCount) << "byte " << i;
    }
    for (std::uint32_t k = 0; k < entryCount; ++k) {
        EXPECT_EQ(decoding.entries[k].symbol, encoding.entries[k].symbol) << k;
        EXPECT_EQ(decoding.entries[k].freq, encoding.entries[k].freq) << k;
    }
    // The decoder must read exactly the coded stream and find no damage.
    EXPECT_EQ(reader.readPos, stream.size());
    EXPECT_FALSE(reader.damaged);
}
