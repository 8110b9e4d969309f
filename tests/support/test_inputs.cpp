// The generators behind test_inputs.h. Only integer arithmetic and explicit
// byte order are used, so the output is the same on every machine; golden files
// made from these bytes depend on that.
#include "tests/support/test_inputs.h"

#include <algorithm>
#include <array>
#include <string>

namespace testinputs {

// Each call adds a fixed constant to the state, with unsigned wraparound, and returns a mix of the
// new value. The sequence therefore depends only on the seed and on how many draws came before, so
// every generator below must keep its draws in a fixed order.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// An empty onset or coda lets a syllable start or end on its vowel, and the repeated empty codas
// make open syllables the most frequent ending.
constexpr std::array onsets{"",  "b", "c", "d", "f", "g", "h",  "k",  "l",  "m",  "n",
                            "p", "r", "s", "t", "v", "w", "th", "st", "ch", "br", "tr"};
constexpr std::array vowels{"a", "e", "i", "o", "u", "ai", "ea", "ou", "y"};
constexpr std::array codas{"", "", "", "n", "r", "s", "t", "l", "nd", "ng", "st"};
constexpr std::array shortWords{"the", "a",  "of", "and", "to",   "in",
                                "is",  "it", "on", "was", "with", "for"};

// Uniform over the list, taking exactly one draw per call.
template <typename List> auto pick(Random& r, const List& list) {
    return list[r.below(std::uint32_t(list.size()))];
}

// Starts with the twelve short words so that skewedIndex favours them, then adds made-up words of
// one to three syllables until there are 700. Nothing stops a made-up word from repeating one
// already in the list.
std::vector<std::string> makeVocabulary(Random& r) {
    std::vector<std::string> words(shortWords.begin(), shortWords.end());
    while (words.size() < 700) {
        std::string w;
        // Each draw is its own statement: the order of operands is not fixed in C++.
        const std::uint32_t second = r.below(3) == 0 ? 1 : 0;
        const std::uint32_t third = r.below(8) == 0 ? 1 : 0;
        // Every word has one syllable, gains a second with chance 1/3 and a third with chance 1/8.
        const std::uint32_t syllables = 1 + second + third;
        for (std::uint32_t s = 0; s < syllables; ++s) {
            w += pick(r, onsets);
            w += pick(r, vowels);
            w += pick(r, codas);
        }
        words.push_back(w);
    }
    return words;
}

// A word index skewed towards the front of the list: frequent words stay frequent.
std::uint32_t skewedIndex(Random& r, std::size_t count) {
    // The inner draw picks a cap in [0, count) and the outer one an index at or below it, so small
    // indices win. With count 5, index 0 can come from every cap, but index 4 only from cap 4.
    return r.below(1 + r.below(std::uint32_t(count)));
}

std::string makeSentence(Random& r, const std::vector<std::string>& words,
                         const std::vector<std::string>& phrases) {
    std::string s;
    // Three to fourteen items. Each is a phrase (1 in 7), else a number below 2000 (1 in 30 of the
    // rest), else a skewed word.
    const std::uint32_t length = 3 + r.below(12);
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i > 0) s += ' ';
        if (r.below(7) == 0) {
            s += phrases[r.below(std::uint32_t(phrases.size()))];
        } else if (r.below(30) == 0) {
            s += std::to_string(r.below(2000));
        } else {
            s += words[skewedIndex(r, words.size())];
        }
        // The last item gets no comma or semicolon, so a sentence never ends in ",." or ";.".
        if (i + 1 < length && r.below(8) == 0) s += r.below(6) == 0 ? ";" : ",";
    }
    // s is never empty because length is at least 3. A sentence that opens with a number keeps its
    // digit.
    if (s[0] >= 'a' && s[0] <= 'z') s[0] = char(s[0] - 'a' + 'A');
    const std::uint32_t end = r.below(20);
    // Of the 20 outcomes, 0 and 1 give "?", 2 gives "!", and the other 17 give ".".
    s += end < 2 ? "?" : end < 3 ? "!" : ".";
    if (r.below(15) == 0) s = "\"" + s + "\"";
    if (r.below(25) == 0) s = "(" + s + ")";
    return s;
}

// Appends `piece` to the text, wrapping lines near 72 columns.
void appendWrapped(std::string& text, std::size_t& column, const std::string& piece) {
    std::size_t start = 0;
    while (start < piece.size()) {
        std::size_t space = piece.find(' ', start);
        if (space == std::string::npos) space = piece.size();
        const std::string word = piece.substr(start, space - start);
        // A word that would pass column 72 starts a new line in place of the space. A word longer
        // than 72 still gets a line of its own, and column 0 means no separator is needed.
        if (column > 0 && column + 1 + word.size() > 72) {
            text += '\n';
            column = 0;
        } else if (column > 0) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        // Steps past the space. After the last word this passes piece.size() and ends the loop.
        start = space + 1;
    }
}

// Little-endian, byte by byte, so the output does not depend on the machine's byte order.
void put32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

} // namespace

Bytes textLike(std::size_t size, std::uint64_t seed) {
    Random r(seed);
    const std::vector<std::string> words = makeVocabulary(r);
    std::vector<std::string> phrases;
    for (int i = 0; i < 40; ++i) {
        const std::string first = words[skewedIndex(r, words.size())];
        const std::string second = words[skewedIndex(r, words.size())];
        // Forty fixed three-word phrases, each two skewed words and one uniform word, which
        // makeSentence reuses.
        phrases.push_back(first + " " + second + " " + words[r.below(700)]);
    }
    std::vector<std::string> said; // every sentence so far, for repetition
    std::string text;
    std::size_t column = 0;
    std::uint32_t leftInParagraph = 3 + r.below(6);
    while (text.size() < size) {
        std::string sentence;
        const std::uint32_t choice = r.below(100);
        const auto count = std::uint32_t(said.size());
        // The branches are tried in turn, so a choice whose history is too short falls through to
        // a later branch. With choice 10 and 100 sentences said, the first half is used. A
        // repeated sentence is pushed again, so it can recur later.
        if (choice < 8 && count >= 4) {
            sentence = said[count - 1 - r.below(4)]; // a few sentences back
        } else if (choice < 12 && count >= 150) {
            // count - 5 - [0, 145) reaches sentences 5 to 149 back, which is why 150 are needed.
            sentence = said[count - 5 - r.below(145)]; // some kilobytes back
        } else if (choice < 15 && count >= 2) {
            sentence = said[r.below(count / 2)]; // from the first half so far
        } else {
            sentence = makeSentence(r, words, phrases);
        }
        said.push_back(sentence);
        appendWrapped(text, column, sentence);
        // Paragraphs hold 3 to 8 sentences. The blank line resets the column so the next sentence
        // starts a fresh line.
        if (--leftInParagraph == 0) {
            text += "\n\n";
            column = 0;
            leftInParagraph = 3 + r.below(6);
        }
    }
    // The last sentence usually overshoots, and cutting it keeps the exact size, even mid-word.
    // Size 0 gives an empty result, though the vocabulary is still built.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

Bytes binaryRecords(std::size_t size, std::uint64_t seed) {
    Random r(seed);
    // Because the index comes from skewedIndex over five entries, type 1 is the most common.
    constexpr std::array<std::uint16_t, 5> types{1, 2, 3, 7, 12};
    constexpr std::array names{"ALFA", "BRVO", "CHRL", "DLTA", "ECHO", "FXTR", "GOLF", "HOTL"};
    Bytes out;
    std::uint32_t id = 1000 + r.below(1000);
    std::uint32_t value = 50000;
    while (out.size() < size) {
        // Ids rise by 1, or by 2 one time in eight. The uint32 sum with below(129) - 64 wraps, so
        // value moves by -64 to +64 per record.
        id += r.below(8) == 0 ? 2 : 1;
        value += r.below(129) - 64;
        // Each record is 4 + 2 + 2 + 4 + 4 = 16 bytes.
        put32(out, id);
        put16(out, types[skewedIndex(r, types.size())]);
        put16(out, r.below(4) == 0 ? 0x8001 : 0x0001);
        put32(out, value);
        const char* name = pick(r, names);
        out.insert(out.end(), name, name + 4);
    }
    // The last record may be cut short.
    out.resize(size);
    return out;
}

Bytes runs(std::size_t size, std::uint64_t seed) {
    Random r(seed);
    constexpr std::array<std::uint8_t, 6> common{0x00, 0xFF, 0x20, 0x30, 0x7F, 0xAA};
    Bytes out;
    while (out.size() < size) {
        // A random byte value one run in four, otherwise one of the common values. Runs last 1 to
        // 300 bytes.
        const std::uint8_t value = r.below(4) == 0 ? std::uint8_t(r.next()) : pick(r, common);
        out.insert(out.end(), 1 + r.below(300), value);
    }
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t size, std::uint64_t seed) {
    Random r(seed);
    Bytes out(size);
    // Keeps the top byte of each draw.
    for (auto& b : out) b = std::uint8_t(r.next() >> 56);
    return out;
}

Bytes mixed(std::size_t size, std::uint64_t seed) {
    Random r(seed);
    Bytes out;
    for (std::uint64_t section = 0; out.size() < size; ++section) {
        // Length is drawn before kind, and swapping the two would change every output.
        const std::size_t length = 2048 + r.below(6144);
        // Each section gets its own seed from seed and section index, so its content does not
        // consume r. Seed 1, section 2 gives 1000005.
        const std::uint64_t sectionSeed = seed * 1000003 + section;
        Bytes part;
        switch (r.below(4)) {
        case 0:
            part = textLike(length, sectionSeed);
            break;
        case 1:
            part = binaryRecords(length, sectionSeed);
            break;
        case 2:
            part = runs(length, sectionSeed);
            break;
        default:
            part = randomBytes(length, sectionSeed);
            break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(size);
    return out;
}

} // namespace testinputs
