// colrank on inputs that are not a usable count matrix: the in-memory entry
// names the fault, and the program prints one line, exits 1 and writes
// neither output, leaving earlier results alone.
#include "stats/colrank/column_ranking.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace testsupport;
using namespace statstest;

namespace {

// Takes the bytes by value, so a caller's good file stays whole. Every caller here passes a length
// below the file's size, so resize only cuts bytes off and never pads with zeros.
std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// One damaged input with its expected outcome. The in-memory test checks `fault` and `reason`
// against `describe`, and the program test checks the same `reason` after the "colrank: m.frq: "
// prefix, so both tests must agree on every message.
struct Damage {
    const char* what;
    std::vector<std::uint8_t> file;
    stats::FaultKind fault;
    std::string reason; // the message after "colrank: <file>: "
};

std::vector<Damage> damagedFiles() {
    // The header words come first with columns before rows, as the messages show. So a 2 x 2 file
    // is 8 header bytes plus 4 counts of 4 bytes, 24 in all. Cuts at 7, 20 and 23 fall inside the
    // header, at a count boundary and inside the last count. The largest header needs (2^32 - 1)^2
    // x 4 + 8 = 73786976260478468108 bytes, so the size is expected to be worked out past 64 bits
    // and not to wrap.
    const auto square = matrixFileBytes(2, 2, {1, 2, 3, 4});
    return {
        {"empty",
         {},
         stats::FaultKind::headerTooShort,
         "shorter than the 8-byte matrix header (0 bytes)"},
        {"seven bytes", truncated(square, 7), stats::FaultKind::headerTooShort,
         "shorter than the 8-byte matrix header (7 bytes)"},
        {"one count short", truncated(square, 20), stats::FaultKind::countsTooShort,
         "shorter than its header requires (2 columns x 2 rows need 24 bytes, the file has 20)"},
        {"one byte short", truncated(square, 23), stats::FaultKind::countsTooShort,
         "shorter than its header requires (2 columns x 2 rows need 24 bytes, the file has 23)"},
        {"largest header", matrixFileBytes(0xFFFFFFFF, 0xFFFFFFFF, {1, 2}),
         stats::FaultKind::countsTooShort,
         "shorter than its header requires (4294967295 columns x 4294967295 rows need "
         "73786976260478468108 bytes, the file has 16)"},
        {"more rows", matrixFileBytes(2, 3, {1, 2, 3, 4, 5, 6}), stats::FaultKind::notSquare,
         "rows differ from columns (2 columns, 3 rows), but one ranking orders both"},
        {"more columns", matrixFileBytes(3, 1, {0, 0, 7}), stats::FaultKind::notSquare,
         "rows differ from columns (3 columns, 1 rows), but one ranking orders both"},
    };
}

} // namespace

// A fault must also leave `order` empty, so a caller never sees a partial ranking next to a fault.
TEST(ColrankDamage, EachDamagedFileNamesItsFault) {
    for (const Damage& d : damagedFiles()) {
        colrank::RankedMatrix ranked = colrank::rankMatrixFile(d.file);
        EXPECT_EQ(ranked.fault.kind, d.fault) << d.what;
        EXPECT_EQ(stats::describe(ranked.fault), d.reason) << d.what;
        EXPECT_TRUE(ranked.order.empty()) << d.what;
    }
}

// With zero columns or zero rows there are no cells, so the square check does not apply here. Zero
// columns give an empty order but keep the 5 rows. Four columns with no rows still get an order of
// all four columns, in their own order.
TEST(ColrankDamage, MatricesWithoutCellsNeedNotBeSquare) {
    colrank::RankedMatrix noColumns = colrank::rankMatrixFile(matrixFileBytes(0, 5, {}));
    ASSERT_FALSE(noColumns.fault);
    EXPECT_TRUE(noColumns.order.empty());
    EXPECT_EQ(noColumns.permuted.rows, 5u);

    colrank::RankedMatrix noRows = colrank::rankMatrixFile(matrixFileBytes(4, 0, {}));
    ASSERT_FALSE(noRows.fault);
    EXPECT_EQ(noRows.order, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(noRows.permuted.counts.empty());
}

// The good 3 x 3 file is 8 + 9 x 4 = 44 bytes, so lengths 0 to 43 cover every cut through both the
// header and the counts. The full file must pass, which shows the rejections come from the length
// alone.
TEST(ColrankDamage, EveryShortPrefixOfAGoodFileIsRejected) {
    const auto good = matrixFileBytes(3, 3, {5, 0, 1, 1, 2, 0, 0, 3, 4});
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_TRUE(colrank::rankMatrixFile(truncated(good, length)).fault) << length;
    EXPECT_FALSE(colrank::rankMatrixFile(good).fault);
}

// The fixed seed makes the 3000 trials the same on every run, so a failing trial number can be
// replayed.
TEST(ColrankDamage, ArbitraryBytesGiveARankingOrAFault) {
    std::mt19937 rng(13);
    int ranked = 0, rejected = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        // Small header words and counts below 256 (the low byte of each word), so
        // that most files are near a valid size and each ranks in microseconds;
        // large counts have their own tests.
        std::vector<std::uint8_t> file = matrixFileBytes(rng() % 5, rng() % 5, {});
        // About one file in ten is cut below 8 bytes, so header faults are among the outcomes too.
        if (rng() % 10 == 0) file.resize(rng() % 8);
        // Only bytes at offsets that are a multiple of four get random values and the others are
        // zero. Each aligned little-endian word is therefore below 256, and stray bytes past the
        // counts still make the size wrong.
        for (std::size_t n = rng() % 90; n > 0; --n)
            file.push_back(file.size() % 4 == 0 ? static_cast<std::uint8_t>(rng()) : 0);
        colrank::RankedMatrix result = colrank::rankMatrixFile(file);
        if (result.fault) {
            ++rejected;
            continue;
        }
        ++ranked;
        // A successful ranking must hold each column index exactly once. Sorting it must give 0,
        // 1, ... up to the column count read from the file's first header word.
        std::vector<std::uint32_t> sorted = result.order;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), le32At(file, 0)) << trial;
        for (std::uint32_t j = 0; j < sorted.size(); ++j) ASSERT_EQ(sorted[j], j) << trial;
        // The permuted matrix must carry exactly one count per cell, even for files whose rows and
        // columns are zero.
        ASSERT_EQ(result.permuted.counts.size(), result.permuted.cells()) << trial;
    }
    // Both outcomes must each be common, so neither the ranking checks nor the rejection path runs
    // only rarely.
    EXPECT_GT(ranked, 500);
    EXPECT_GT(rejected, 500);
}

// The program.

namespace {

// Runs colrank in a folder that holds earlier results and the given input,
// and checks that a failure left all of it as it was.
void expectFailure(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::uint8_t>* content, const std::string& errors) {
    TempDir dir;
    // The earlier results have contents that colrank could never write, so any overwrite, even a
    // partial one, shows up.
    writeFile(dir / "colrank.ord", std::string("earlier order"));
    writeFile(dir / "colrank.frq", std::string("earlier matrix"));
    // A null `content` means the input is not created, for the cases where no file or an
    // unreadable name is given.
    if (content) writeFile(dir / input, *content);
    // A listing is taken before the run, so a leftover temporary file or a new output changes it
    // and fails the last check.
    auto before = folderEntries(dir.path());

    RunResult run = runProgram(program("colrank"), args, dir.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, errors);
    // Compared next to the exact text, this makes sure the failure is reported on a single line.
    EXPECT_EQ(lineCount(run.errors), 1u);
    EXPECT_EQ(readFile(dir / "colrank.ord"), bytesOf("earlier order"));
    EXPECT_EQ(readFile(dir / "colrank.frq"), bytesOf("earlier matrix"));
    EXPECT_EQ(folderEntries(dir.path()), before);
}

} // namespace

TEST(ColrankDamageProgram, RejectsDamagedFilesWithoutWritingAnything) {
    for (const Damage& d : damagedFiles()) {
        SCOPED_TRACE(d.what);
        expectFailure({"m.frq"}, "m.frq", &d.file, "colrank: m.frq: " + d.reason + "\n");
    }
}

TEST(ColrankDamageProgram, RejectsAMissingArgumentOrAnUnreadableInput) {
    {
        SCOPED_TRACE("no argument");
        // With no argument only the usage line is printed, with no "colrank:" prefix.
        expectFailure({}, "", nullptr, "usage: colrank MATRIXFILE\n");
    }
    {
        SCOPED_TRACE("missing file");
        expectFailure({"absent.frq"}, "", nullptr,
                      "colrank: absent.frq: cannot open: No such file or directory\n");
    }
    {
        SCOPED_TRACE("folder");
        // "." opens but cannot be read as a file, so this failure is reported by the read step and
        // not by the open step.
        expectFailure({"."}, "", nullptr, "colrank: .: cannot read: Is a directory\n");
    }
}

TEST(ColrankDamageProgram, LeavesNeitherOutputWhenOneCannotBePutInPlace) {
    // A folder in the way of one result; with an earlier order file beside it when
    // the matrix is the one refused, which must come back as it was.
    for (bool earlierOrder : {false, true}) {
        for (std::string blocked : {"colrank.ord", "colrank.frq"}) {
            // A folder named colrank.ord cannot sit beside an earlier colrank.ord file, so this
            // combination is skipped.
            if (earlierOrder && blocked == "colrank.ord") continue;
            SCOPED_TRACE(blocked + (earlierOrder ? " with an earlier order" : ""));
            TempDir dir;
            writeFile(dir / "m.frq", matrixFileBytes(2, 2, {0, 1, 2, 3}));
            if (earlierOrder) writeFile(dir / "colrank.ord", std::string("earlier order"));
            // A folder at an output's name makes putting the finished file in place fail for that
            // output only. The other output could still be written, and the test checks that it is
            // not.
            fs::create_directory(dir / blocked);
            auto before = folderEntries(dir.path());
            RunResult run = runProgram(program("colrank"), {"m.frq"}, dir.path());
            EXPECT_EQ(run.exitStatus, 1);
            // The message names the output that could not be placed, not the input.
            EXPECT_EQ(run.errors, "colrank: " + blocked +
                                      ": cannot put the finished file in place: Is a directory\n");
            // The listing must match, so neither finished output nor any temporary file is left,
            // even when the other output was blocked.
            EXPECT_EQ(folderEntries(dir.path()), before);
            if (earlierOrder) EXPECT_EQ(readFile(dir / "colrank.ord"), bytesOf("earlier order"));
        }
    }
}
