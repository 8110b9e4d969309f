// Writes text made by a seeded byte-level Markov chain trained on the files
// named on the command line: the statistics of real text (letters, words,
// punctuation, line lengths) without the long exact repeats that copying a
// corpus would give, so a model that remembers the whole input gains nothing
// it would not gain on a real file of that size.
//
//   markov_text BYTES SEED FILE...   (the text goes to standard output)
//
// The chain looks at the last four bytes and falls back to three, two, one and
// none when a context was never seen; its own random source (SplitMix64) makes
// the output the same on every machine for a given seed and training set.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// The bytes seen after one context, with counts, and their total.
struct Followers {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> counts;
    std::uint64_t total = 0;
    void add(std::uint8_t byte) {
        ++total;
        for (auto& [b, c] : counts)
            if (b == byte) {
                ++c;
                return;
            }
        counts.push_back({byte, 1});
    }
    std::uint8_t pick(Random& random) const {
        std::uint64_t r = random.next() % total;
        for (const auto& [b, c] : counts) {
            if (r < c) return b;
            r -= c;
        }
        return counts.back().first;
    }
};

constexpr int maxOrder = 4;

// The context key of order k: the order in the top byte, the last k bytes below.
std::uint64_t key(std::uint64_t history, int order) {
    const std::uint64_t mask = order == 0 ? 0 : (~0ull >> (64 - 8 * order));
    return (std::uint64_t(order) << 56) | (history & mask);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: markov_text BYTES SEED FILE...\n");
        return 1;
    }
    const std::uint64_t length = std::strtoull(argv[1], nullptr, 10);
    Random random{std::strtoull(argv[2], nullptr, 10)};
    std::unordered_map<std::uint64_t, Followers> model;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "markov_text: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::uint64_t history = 0;
        for (char c : bytes) {
            const auto byte = std::uint8_t(c);
            for (int order = 0; order <= maxOrder; ++order) model[key(history, order)].add(byte);
            history = (history << 8) | byte;
        }
    }
    std::vector<std::uint8_t> out;
    out.reserve(1 << 20);
    std::uint64_t history = 0;
    for (std::uint64_t written = 0; written < length; ++written) {
        std::uint8_t byte = ' ';
        for (int order = maxOrder; order >= 0; --order) {
            const auto found = model.find(key(history, order));
            // A context seen only a few times would copy its one source: fall back.
            if (found != model.end() && (order == 0 || found->second.total >= 2)) {
                byte = found->second.pick(random);
                break;
            }
        }
        out.push_back(byte);
        history = (history << 8) | byte;
        if (out.size() == out.capacity()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
