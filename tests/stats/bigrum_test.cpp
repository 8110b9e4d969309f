// bigrum: pair counting in chunks, and the program end to end.
#include "stats/bigrum/bigram_counter.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/child_process.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <numeric>
#include <random>

using namespace testsupport;
using namespace statstest;

namespace {

// Index into the 256 by 256 matrix, row-major: the first byte of a pair picks the row and the
// second the column, so ('a', 'b') is 97 * 256 + 98 = 24930.
constexpr std::size_t cellOf(std::uint8_t row, std::uint8_t column) {
    return std::size_t{row} * 256 + column;
}

// The non-zero cells of a counter, by cell index.
std::map<std::size_t, std::uint32_t> nonZeroCells(const std::vector<std::uint32_t>& counts) {
    std::map<std::size_t, std::uint32_t> cells;
    // A sparse map lets the cases list only the cells they expect, and a failing comparison prints
    // just those cells instead of all 65536 counts.
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (counts[i] != 0) cells[i] = counts[i];
    return cells;
}

// The fixed seed gives the same bytes on every run. With only five values, at most 25 cells are
// filled and each gets many counts, so a pair lost or counted twice shows as a wrong number.
std::vector<std::uint8_t> randomBytes(std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 5); // few values, many repeats
    return bytes;
}

// One countBytes call over the whole input. This is the reference the split, chunked and program
// tests compare against.
std::vector<std::uint32_t> countedWhole(const std::vector<std::uint8_t>& bytes) {
    bigrum::BigramCounter counter;
    bigrum::countBytes(counter, bytes);
    return counter.matrix.counts;
}

// EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. A fault that tests false means the stream was read to its end.
std::vector<std::uint32_t> countedFromFile(const fs::path& path, std::size_t chunkBytes) {
    bigrum::BigramCounter counter;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    EXPECT_TRUE(in);
    EXPECT_FALSE(bigrum::countStream(counter, in, chunkBytes));
    std::fclose(in);
    return counter.matrix.counts;
}

} // namespace

TEST(BigramCounter, CountsEveryNeighbouringPairOnce) {
    struct Case {
        std::string input;
        std::map<std::size_t, std::uint32_t> cells;
    };
    // An input of n bytes has n - 1 neighbouring pairs, so the first two cases count nothing. The
    // last case checks that bytes index as unsigned: (0xFF, 0) is cell 65280 and (0, 0xFF) is cell
    // 255.
    const Case cases[] = {
        {"", {}},
        {"a", {}},
        {"ab", {{cellOf('a', 'b'), 1}}},
        {"aaa", {{cellOf('a', 'a'), 2}}}, // the two pairs overlap
        {"abba", {{cellOf('a', 'b'), 1}, {cellOf('b', 'b'), 1}, {cellOf('b', 'a'), 1}}},
        {std::string("\xff\x00\xff", 3), {{cellOf(0xFF, 0), 1}, {cellOf(0, 0xFF), 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nonZeroCells(countedWhole(bytesOf(c.input))), c.cells) << '"' << c.input << '"';
}

TEST(BigramCounter, SplitInputCountsAsTheWhole) {
    auto bytes = randomBytes(300, 1);
    auto whole = countedWhole(bytes);
    // Splits run from 0 to the full length inclusive, so either half may be empty. The counter
    // must carry the last byte of the first call, or the pair across the split is lost and the 299
    // pairs come up one short.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        bigrum::BigramCounter counter;
        bigrum::countBytes(counter, {bytes.data(), split});
        bigrum::countBytes(counter, {bytes.data() + split, bytes.size() - split});
        ASSERT_EQ(counter.matrix.counts, whole) << "split at " << split;
    }
}

// "abab" holds ab, ba, ab, so the preset cell goes 0xFFFFFFFF, 0, 1, while ba is counted once.
TEST(BigramCounter, CountsWrapModulo2To32) {
    bigrum::BigramCounter counter;
    counter.matrix.counts[cellOf('a', 'b')] = 0xFFFFFFFF;
    bigrum::countBytes(counter, bytesOf("abab"));
    EXPECT_EQ(counter.matrix.counts[cellOf('a', 'b')], 1u);
    EXPECT_EQ(counter.matrix.counts[cellOf('b', 'a')], 1u);
}

TEST(BigramCounter, ChunkedReadingEqualsCountingTheWholeFile) {
    TempDir dir;
    auto bytes = randomBytes(1000, 2);
    writeFile(dir / "in", bytes);
    auto whole = countedWhole(bytes);
    // A chunk of 1 makes every pair straddle two reads. 999, 1000 and 1001 lie around the file
    // length, and 1 << 20 reads it all at once.
    for (std::size_t chunk : {1, 2, 3, 7, 64, 999, 1000, 1001, 1 << 20})
        EXPECT_EQ(countedFromFile(dir / "in", chunk), whole) << "chunk " << chunk;

    writeFile(dir / "ab", std::string("ab")); // the only pair straddles the chunks
    EXPECT_EQ(nonZeroCells(countedFromFile(dir / "ab", 1)),
              (std::map<std::size_t, std::uint32_t>{{cellOf('a', 'b'), 1}}));
}

TEST(BigramCounter, ReportsAnInputThatCannotBeRead) {
    TempDir dir;
    bigrum::BigramCounter counter;
    // On Linux, opening a folder for reading succeeds and the read itself fails with EISDIR.
    // describe joins the fault kind with the system's error text.
    std::FILE* folder = std::fopen(dir.path().c_str(), "rb");
    ASSERT_TRUE(folder);
    stats::Fault fault = bigrum::countStream(counter, folder, 16);
    std::fclose(folder);
    EXPECT_EQ(fault.kind, stats::FaultKind::cannotRead);
    EXPECT_EQ(stats::describe(fault), "cannot read: Is a directory");
}

// The program.

TEST(BigrumProgram, WritesTheMatrixFileOfTheExample) {
    TempDir dir;
    writeFile(dir / "in", std::string("ab"));
    RunResult run = runProgram(program("bigrum"), {"in"}, dir.path());
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    auto frq = readFile(dir / "bigrum.frq");
    // 262152 is an 8-byte header plus 65536 four-byte counts. The header holds 256 twice as
    // little-endian 32-bit words, and 0x61 and 0x62 are 'a' and 'b'. A sum of 1 shows no other
    // cell was touched, and the listing shows no temporary file was left.
    ASSERT_EQ(frq.size(), 262152u);
    EXPECT_EQ(std::vector<std::uint8_t>(frq.begin(), frq.begin() + 8),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    auto counts = le32Words(frq, 8);
    EXPECT_EQ(le32At(frq, 8 + 4 * (0x61 * 256 + 0x62)), 1u);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}), 1u);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"bigrum.frq", "in"}));
}

TEST(BigrumProgram, WritesAnAllZeroMatrixForTinyInputs) {
    for (std::string input : {"", "x"}) {
        TempDir dir;
        writeFile(dir / "in", input);
        // A second argument is accepted and has no effect. Empty and one-byte inputs still get the
        // full matrix, with every count zero.
        RunResult run = runProgram(program("bigrum"), {"in", "ignored"}, dir.path());
        EXPECT_EQ(run.exitStatus, 0);
        auto frq = readFile(dir / "bigrum.frq");
        ASSERT_EQ(frq.size(), 262152u) << input.size() << " bytes";
        EXPECT_EQ(le32Words(frq, 8), std::vector<std::uint32_t>(65536, 0));
    }
}

TEST(BigrumProgram, CountsAPairAcrossItsReadingChunks) {
    TempDir dir;
    // With defaultChunkBytes copies of 'a', there are defaultChunkBytes - 1 pairs of (a, a). The
    // one (a, b) pair crosses into the second chunk.
    std::string input(bigrum::defaultChunkBytes, 'a');
    input += 'b'; // the pair "ab" starts on the last byte of the first chunk
    writeFile(dir / "in", input);
    ASSERT_EQ(runProgram(program("bigrum"), {"in"}, dir.path()).exitStatus, 0);
    auto frq = readFile(dir / "bigrum.frq");
    EXPECT_EQ(le32At(frq, 8 + 4 * cellOf('a', 'a')), bigrum::defaultChunkBytes - 1);
    EXPECT_EQ(le32At(frq, 8 + 4 * cellOf('a', 'b')), 1u);
}

// The program on a whole file writes the counts the counter makes of it in one
// piece, and they add up to the length less one.
void expectCountsOfFile(const fs::path& input) {
    // The run happens in a fresh folder so only bigrum.frq appears there. An empty file must sum
    // to 0, and the check avoids size() - 1 wrapping around for it.
    TempDir dir;
    ASSERT_EQ(runProgram(program("bigrum"), {input.string()}, dir.path()).exitStatus, 0);
    auto counts = le32Words(readFile(dir / "bigrum.frq"), 8);
    auto bytes = readFile(input);
    EXPECT_EQ(counts, countedWhole(bytes));
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::uint64_t{0}),
              bytes.empty() ? 0 : bytes.size() - 1);
}

TEST(BigrumProgram, CountsSumToTheLengthLessOneOnAMixedFile) {
    TempDir dir;
    // 300000 mixed bytes should give counts that sum to 299999.
    writeFile(dir / "mixed.bin", testinputs::mixed(300000));
    expectCountsOfFile(dir / "mixed.bin");
}

#ifdef KIT_CORPUS_DIR
// Built only when KIT_CORPUS_DIR is defined. Each corpus file becomes one test named by
// corpusTestName.
class BigrumCorpus : public testing::TestWithParam<fs::path> {};

TEST_P(BigrumCorpus, CountsSumToTheLengthLessOne) {
    expectCountsOfFile(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Corpus, BigrumCorpus, testing::ValuesIn(corpusFiles()),
                         [](const auto& info) { return corpusTestName(info.param); });
#endif

TEST(BigrumProgram, FailsWithOneLineAndLeavesNoOutput) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message; // the whole of standard error
    };
    // Every failure ends with status 1, nothing on standard output and a single line on standard
    // error. The earlier bigrum.frq stays as it was, and no temporary file is left beside it.
    const Case cases[] = {
        {"no argument", {}, "usage: bigrum FILE\n"},
        {"missing input", {"missing"}, "bigrum: missing: cannot open: No such file or directory\n"},
        {"folder as input", {"folder"}, "bigrum: folder: cannot read: Is a directory\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directory(dir / "folder");
        writeFile(dir / "bigrum.frq", std::string("previous result"));
        RunResult run = runProgram(program("bigrum"), c.args, dir.path());
        EXPECT_EQ(run.exitStatus, 1) << c.what;
        EXPECT_EQ(run.output, "") << c.what;
        EXPECT_EQ(run.errors, c.message) << c.what;
        EXPECT_EQ(readFile(dir / "bigrum.frq"), bytesOf("previous result")) << c.what;
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"bigrum.frq", "folder"}))
            << c.what;
    }
}

TEST(BigrumProgram, FailsWhenTheOutputCannotBePutInPlace) {
    TempDir dir;
    writeFile(dir / "in", std::string("abc"));
    // Counting succeeds here, and only putting the result in place fails, with EISDIR. The folder
    // stays where it was.
    fs::create_directory(dir / "bigrum.frq"); // a folder in the way of the result
    RunResult run = runProgram(program("bigrum"), {"in"}, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors,
              "bigrum: bigrum.frq: cannot put the finished file in place: Is a directory\n");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"bigrum.frq", "in"}));
    EXPECT_TRUE(fs::is_directory(dir / "bigrum.frq"));
}

// Interrupted while it reads (from a pipe that stays open, so the moment is
// certain), bigrum ends with 128 + the signal and keeps an earlier result.
TEST(BigrumProgram, AnInterruptKeepsTheEarlierResult) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        writeFile(dir / "bigrum.frq", std::string("an earlier result"));
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        ChildProcess child(program("bigrum"), {"pipe"}, dir.path());
        // Opening the pipe for writing waits until bigrum has opened it for reading.
        const int writer = open((dir / "pipe").c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "abracadabra", 11), 11);
        child.signal(signal);
        const int status = child.wait();
        close(writer);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        // Ending with 128 + the signal means bigrum handled the signal and exited on its own. The
        // earlier result is intact, and only the pipe is left beside it.
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(readFile(dir / "bigrum.frq"), bytesOf("an earlier result"));
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"bigrum.frq", "pipe"}));
    }
}
