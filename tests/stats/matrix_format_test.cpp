// The count-matrix and order file formats, written through the kit's output file.
#include "platform/output_file.h"
#include "stats/matrix/count_matrix.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace testsupport;
using namespace statstest;

namespace {

// Writes through the output file and commits, returning the file's bytes.
template <class Write> std::vector<std::uint8_t> writtenBytes(const TempDir& dir, Write write) {
    // The write callback returns a fault that is false on success; the bytes are read back only
    // after finish and commit have both returned 0.
    platform::OutputFile file;
    EXPECT_EQ(file.open((dir / "out").string()), 0);
    EXPECT_FALSE(write(file.stream()));
    EXPECT_EQ(file.finish(), 0);
    EXPECT_EQ(file.commit(), 0);
    return readFile(dir / "out");
}

} // namespace

// Expected layout: columns 3 as 3,0,0,0, rows 1 as 1,0,0,0, then each count low byte first, so
// 0x01020304 becomes 4,3,2,1; 8 header bytes plus 3 × 4 count bytes makes 20.
TEST(CountMatrixFile, WritesColumnsThenRowsThenLittleEndianCounts) {
    TempDir dir;
    stats::CountMatrix m{3, 1, {1, 0x01020304, 0xFFFFFFFF}};
    auto bytes = writtenBytes(dir, [&](std::FILE* out) { return stats::writeCountMatrix(out, m); });
    std::vector<std::uint8_t> expected = {3, 0, 0, 0, 1, 0, 0,    0,    1,    0,
                                          0, 0, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bytes, expected);

    // Parsing the written bytes back must give the same shape and counts, so writer and parser
    // agree on the layout.
    stats::ParsedMatrix parsed = stats::parseCountMatrix(bytes);
    ASSERT_FALSE(parsed.fault) << stats::describe(parsed.fault);
    EXPECT_EQ(parsed.matrix.columns, 3u);
    EXPECT_EQ(parsed.matrix.rows, 1u);
    EXPECT_EQ(parsed.matrix.counts, m.counts);
}

// With zero columns there are 0 × 7 counts, so only the 8 header bytes remain, yet the row number
// still survives the round trip.
TEST(CountMatrixFile, ZeroColumnsIsTheHeaderAlone) {
    TempDir dir;
    stats::CountMatrix m{0, 7, {}};
    auto bytes = writtenBytes(dir, [&](std::FILE* out) { return stats::writeCountMatrix(out, m); });
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 0, 0, 0, 7, 0, 0, 0}));
    stats::ParsedMatrix parsed = stats::parseCountMatrix(bytes);
    ASSERT_FALSE(parsed.fault);
    EXPECT_EQ(parsed.matrix.rows, 7u);
    EXPECT_TRUE(parsed.matrix.counts.empty());
}

// The header announces 1 × 1 count, so the parser reads 12 bytes and leaves the three trailing 9s
// unread without a fault.
TEST(CountMatrixFile, IgnoresBytesBeyondTheAnnouncedCounts) {
    auto bytes = matrixFileBytes(1, 1, {42});
    bytes.insert(bytes.end(), {9, 9, 9});
    stats::ParsedMatrix parsed = stats::parseCountMatrix(bytes);
    ASSERT_FALSE(parsed.fault);
    EXPECT_EQ(parsed.matrix.counts, std::vector<std::uint32_t>{42});
}

// An order file has no header; index 0x100 is written as 0,0,1,0.
TEST(OrderFile, IsTheBareLittleEndianIndices) {
    TempDir dir;
    std::vector<std::uint32_t> order = {1, 0, 0x100};
    auto bytes = writtenBytes(dir, [&](std::FILE* out) { return stats::writeOrder(out, order); });
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
}

// A missing path fails at open with ENOENT, while a folder opens but fails at read; describe joins
// the fault kind with the system's message.
TEST(ReadWholeFile, NamesWhyAnInputCannotBeRead) {
    TempDir dir;
    std::vector<std::uint8_t> bytes;
    stats::Fault missing = stats::readWholeFile((dir / "missing").c_str(), bytes);
    EXPECT_EQ(missing.kind, stats::FaultKind::cannotOpen);
    EXPECT_EQ(missing.systemError, ENOENT);
    EXPECT_EQ(stats::describe(missing), "cannot open: No such file or directory");

    stats::Fault folder = stats::readWholeFile(dir.path().c_str(), bytes);
    EXPECT_EQ(folder.kind, stats::FaultKind::cannotRead);
    EXPECT_EQ(stats::describe(folder), "cannot read: Is a directory");

    writeFile(dir / "f", std::string("12345"));
    EXPECT_FALSE(stats::readWholeFile((dir / "f").c_str(), bytes));
    EXPECT_EQ(bytes, bytesOf("12345"));
}

TEST(CountMatrixFile, ReportsAFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    // 65536 counts of 4 bytes plus the header make 262152 bytes, so the write itself hits the full
    // device and must report ENOSPC.
    stats::CountMatrix m{256, 256, std::vector<std::uint32_t>(256 * 256, 1)};
    stats::Fault fault = stats::writeCountMatrix(full, m); // larger than any stdio buffer
    std::fclose(full);
    EXPECT_EQ(fault.kind, stats::FaultKind::cannotWrite);
    EXPECT_EQ(fault.systemError, ENOSPC);
}
