// The generated test inputs: exactly the bytes they were (so a test that relies on
// their content means the same on every machine and after every change), the
// sizes asked for, and text with the shape the compressor tests count on.
#include "tests/support/sha256.h"
#include "tests/support/test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {
using Generator = std::function<testinputs::Bytes(std::size_t, std::uint64_t)>;

struct Kind {
    const char* name;
    Generator make;
    const char* digest; // of the first 100,000 bytes with seed 1
};

const Kind kinds[] = {
    {"textLike", testinputs::textLike,
     "ca17ae0b16144e1e6c6e41a47e3e5537d2d40599890a679f0991ec4f882337a0"},
    {"binaryRecords", testinputs::binaryRecords,
     "479da2c7ac6cd43da9bc2e53e2df030092504762218dcc9f87140c98cd6a626a"},
    {"runs", testinputs::runs, "997b567f14b3ca2565e57d296eb0f45b9fcf72beeddf9b1a4a73bb759c2e662b"},
    {"randomBytes", testinputs::randomBytes,
     "2ad0597e2cca5c6c160a9705ee9ccbb434d48a2d1903957d68617c1b79dfd73d"},
    {"mixed", testinputs::mixed,
     "9fa7ae9360f5325d3c74a81141b722fa9aec172a759003614e4079b10c3ee33c"},
};
} // namespace

TEST(TestInputs, EachKindGivesTheSameBytesEverywhereAndTheSizeAskedFor) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(testsupport::sha256Hex(k.make(100000, 1)), k.digest);
        EXPECT_NE(k.make(4096, 1), k.make(4096, 2)); // the seed matters
        for (std::size_t size : {0, 1, 15, 16, 17, 70001}) EXPECT_EQ(k.make(size, 3).size(), size);
    }
}

TEST(TestInputs, TextIsWrappedPrintableProseThatRepeatsItselfNearAndFar) {
    const testinputs::Bytes bytes = testinputs::textLike(200000, 9);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return c == '\n' || (c >= ' ' && c <= '~'); }));
    std::size_t lineStart = 0, longest = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        const std::string line = text.substr(lineStart, at - lineStart);
        if (line.find(' ') != std::string::npos) longest = std::max(longest, line.size());
        lineStart = at + 1;
    }
    EXPECT_LE(longest, 72u);
    EXPECT_NE(text.find("\n\n"), std::string::npos); // paragraphs

    // A 40-byte piece that comes back within 2 KB, and one that comes back only
    // after more than 32 KB: the distances at which the models gain.
    bool near = false, far = false;
    for (std::size_t at = 40000; at + 40 < text.size() && !(near && far); at += 97) {
        const std::string piece = text.substr(at, 40);
        const std::size_t earlier = text.rfind(piece, at - 1);
        if (earlier == std::string::npos) continue;
        near = near || at - earlier < 2048;
        far = far || at - earlier > 32768; // the nearest earlier one
    }
    EXPECT_TRUE(near);
    EXPECT_TRUE(far);
}
