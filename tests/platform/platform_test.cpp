// The platform layer: zero-filled aligned areas, region commits, seek-based
// lengths and checked whole-file reads.
#include "platform/file_reading.h"
#include "platform/memory.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testsupport;

TEST(MappedArea, IsPageAlignedAndZeroFilled) {
    platform::MappedArea area(10000);
    ASSERT_TRUE(area.ok());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area.data()) % platform::pageSize, 0u);
    EXPECT_EQ(area.size(), 12288u);
    for (std::size_t i = 0; i < area.size(); ++i) ASSERT_EQ(area.data()[i], 0) << i;
    area.data()[area.size() - 1] = 7; // writable to the last byte
}

TEST(ReservedRegion, CommitsOnlyPageMultiplesInside) {
    platform::ReservedRegion region(1u << 24);
    ASSERT_TRUE(region.ok());
    EXPECT_TRUE(region.commit(4096, 8192));
    region.base()[4096 + 8191] = 1;
    EXPECT_EQ(region.base()[4096], 0);
    EXPECT_FALSE(region.commit(100, 4096));          // not page aligned
    EXPECT_FALSE(region.commit(1u << 24, 4096));     // outside
    EXPECT_FALSE(region.commit((1u << 24) - 4096, 8192));
}

TEST(FileReading, ReadsWholeFilesAndRejectsMissingOnes) {
    TempDir dir;
    writeFile(dir / "f", std::string("hello\0world", 11));
    auto bytes = platform::readWholeFile((dir / "f").c_str());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 11u);
    EXPECT_EQ((*bytes)[6], 'w');
    EXPECT_FALSE(platform::readWholeFile((dir / "missing").c_str()));

    std::FILE* f = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_EQ(platform::fileLength(f), 11u);
    char buf[12];
    EXPECT_FALSE(platform::readExactly(f, buf, 12)); // one byte more than there is
    std::fclose(f);
}
