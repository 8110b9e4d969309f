// The adaptive order-0 model that drives morvane's range coder.
//
// One list of 257 entries holds every byte value plus a symbol 256 that is never
// coded. The seen entries (nonzero frequency) stand at the front and are coded by
// their interval in list order; an unseen byte is coded as the escape, the last
// interval of the distribution, followed by its position among the unseen entries
// with all positions equally likely. Symbol 256 guarantees that an entry of
// frequency 0 always ends the seen part, so every walk over it stops by itself.
//
// A hit adds 8 and leaves the list as it is (hits must stay cheap); a new symbol
// starts at 4, feeds the escape with 4 more and re-sorts the seen part. When the
// total passes 65,536 all frequencies are halved, and a symbol that halves to 0 is
// forgotten and escaped again when it comes back.
//
// Encoder and decoder run the same updates in the same order, so their lists stay
// identical. The coding operations are templates over the coder so that tests can
// watch the intervals the model asks for.
#pragma once

#include <array>
#include <cstdint>

namespace morvane {

struct FreqEntry {
    std::uint32_t symbol; // byte value 0..255, or 256 (never coded)
    std::uint32_t freq;   // 0 for an unseen symbol
};

constexpr std::uint32_t entryCount = 257;       // 256 byte values and symbol 256
constexpr std::uint32_t rescaleLimit = 0x10000; // totals above this are halved first
constexpr std::uint32_t hitIncrement = 8;
constexpr std::uint32_t newSymbolFreq = 4;
constexpr std::uint32_t newEscapeIncrement = 4;

struct Order0Model {
    std::uint32_t totFreq = 1;   // sum of all freq plus escFreq
    std::uint32_t escFreq = 1;   // frequency of the escape
    std::uint32_t seenCount = 0; // entries 0..seenCount-1 are the seen part
    std::array<FreqEntry, entryCount> entries;

    Order0Model() {
        for (std::uint32_t i = 0; i < entryCount; ++i) entries[i] = {i, 0};
    }

    template <class Encoder> void encodeSymbol(std::uint8_t s, Encoder& encoder) {
        if (totFreq > rescaleLimit) rescale();
        std::uint32_t p = 0;
        std::uint32_t cum = 0;
        while (entries[p].symbol != s) cum += entries[p++].freq;
        if (entries[p].freq > 0) {
            encoder.encodeInterval(cum, entries[p].freq, totFreq);
            entries[p].freq += hitIncrement;
            totFreq += hitIncrement;
            return;
        }
        encoder.encodeInterval(totFreq - escFreq, escFreq, totFreq);
        encoder.encodeInterval(p - seenCount, 1, entryCount - seenCount);
        admitSymbol(p);
    }

    // Returns the next byte. On a damaged stream the decoder's `require` records
    // the damage and the model returns 0 without changing.
    template <class Decoder> std::uint8_t decodeSymbol(Decoder& decoder) {
        if (totFreq > rescaleLimit) rescale();
        std::uint32_t t = decoder.decodeTarget(totFreq);
        std::uint32_t seenTotal = totFreq - escFreq;
        if (t < seenTotal) {
            // The seen part sums to seenTotal > t, so the walk ends inside it.
            std::uint32_t p = 0;
            std::uint32_t h = entries[0].freq;
            while (h <= t) h += entries[++p].freq;
            std::uint32_t freq = entries[p].freq;
            decoder.decodeInterval(h - freq, freq, totFreq);
            entries[p].freq += hitIncrement;
            totFreq += hitIncrement;
            return static_cast<std::uint8_t>(entries[p].symbol);
        }
        if (!decoder.require(t < totFreq)) return 0;
        decoder.decodeInterval(seenTotal, escFreq, totFreq);
        std::uint32_t unseen = entryCount - seenCount;
        std::uint32_t w = decoder.decodeTarget(unseen);
        // Symbol 256 is never coded: taking it in would also remove the entry of
        // frequency 0 that ends every walk.
        if (!decoder.require(w < unseen && entries[seenCount + w].symbol < 256)) return 0;
        decoder.decodeInterval(w, 1, unseen);
        std::uint32_t p = seenCount + w;
        auto byte = static_cast<std::uint8_t>(entries[p].symbol);
        admitSymbol(p);
        return byte;
    }

    // Halves every frequency; symbols that reach 0 are forgotten.
    void rescale();
    // Stable insertion sort of the seen part into non-increasing frequency.
    void sortEntries();

  private:
    // Makes the unseen entry at position p the newest seen symbol.
    void admitSymbol(std::uint32_t p);
};

} // namespace morvane
