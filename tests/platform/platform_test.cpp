// The platform layer: zero-filled aligned areas, region commits, sparse regions
// (pieces at their offsets, growth, a short address space), seek-based lengths,
// checked whole-file reads, and the output file that never leaves a half-written
// result nor destroys the old one.
#include "platform/file_reading.h"
#include "platform/memory.h"
#include "platform/output_file.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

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
    // The three ways of committing check the range alike.
    for (const int way : {0, 1, 2}) {
        platform::ReservedRegion region(1u << 24);
        ASSERT_TRUE(region.ok());
        const auto commit = [&](std::size_t offset, std::size_t bytes) {
            return way == 0   ? region.commit(offset, bytes)
                   : way == 1 ? region.commitNow(offset, bytes)
                              : region.commitAhead(offset, bytes);
        };
        EXPECT_TRUE(commit(4096, 8192)) << way;
        region.base()[4096 + 8191] = 1;
        EXPECT_EQ(region.base()[4096], 0) << way;
        EXPECT_FALSE(commit(100, 4096)) << way;      // not page aligned
        EXPECT_FALSE(commit(1u << 24, 4096)) << way; // outside
        EXPECT_FALSE(commit((1u << 24) - 4096, 8192)) << way;
    }
}

TEST(ReservedRegion, PlainCommitTakesNoMemoryForPagesNeverTouched) {
    // A length read from a damaged header may commit far more than is ever written;
    // only the written pages may cost memory (a huge page at most, where the system
    // hands those out on first touch).
    constexpr std::size_t bytes = std::size_t(64) << 20, pages = bytes / platform::pageSize;
    platform::ReservedRegion region(bytes);
    ASSERT_TRUE(region.ok());
    ASSERT_TRUE(region.commit(0, bytes));
    region.base()[0] = 1;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(region.base(), bytes, resident.data()), 0);
    const auto present = std::count_if(resident.begin(), resident.end(),
                                       [](unsigned char r) { return (r & 1) != 0; });
    EXPECT_GE(present, 1);
    EXPECT_LE(present, 512);
}

TEST(ReservedRegion, MemoryCommittedAheadIsZeroAndKeepsWhatTheOwnerWritesMeanwhile) {
    // The owner writes every page of each block as soon as it is committed, while the
    // helper thread may still be backing it; then the region moves and is dropped
    // with ranges possibly still queued.
    constexpr std::size_t block = 1u << 20, blocks = 24;
    platform::ReservedRegion region(blocks * block);
    ASSERT_TRUE(region.ok());
    for (std::size_t b = 0; b < blocks; ++b) {
        ASSERT_TRUE(region.commitAhead(b * block, block)) << b;
        std::uint8_t* start = region.base() + b * block;
        for (std::size_t page = 0; page < block; page += platform::pageSize) {
            ASSERT_EQ(start[page + 100], 0) << b << " " << page;
            start[page + 100] = std::uint8_t(b + page / platform::pageSize);
        }
    }
    platform::ReservedRegion moved = std::move(region);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* start = moved.base() + b * block;
        for (std::size_t page = 0; page < block; page += platform::pageSize) {
            ASSERT_EQ(start[page + 100], std::uint8_t(b + page / platform::pageSize))
                << b << " " << page;
            ASSERT_EQ(start[page + 101], 0) << b << " " << page;
        }
    }
    platform::ReservedRegion other(1u << 24);
    ASSERT_TRUE(moved.commitAhead(0, 8 * block));
    moved = std::move(other); // drops the first region, its helper first
    EXPECT_TRUE(moved.commitAhead(0, 4096));
}

// A spent model's memory goes back while the rest of the region stays: the range
// reads as zeros and takes no memory until it is written or committed again, and
// only committed whole pages may be discarded.
TEST(ReservedRegion, DiscardedMemoryGoesBackAndReadsAsZeros) {
    constexpr std::size_t block = 1u << 20, blocks = 4, bytes = blocks * block;
    constexpr std::size_t pages = bytes / platform::pageSize;
    platform::ReservedRegion region(bytes + block);
    ASSERT_TRUE(region.ok());
    ASSERT_TRUE(region.commitNow(0, bytes));
    std::fill(region.base(), region.base() + bytes, std::uint8_t(7));
    ASSERT_TRUE(region.discard(block, 2 * block));
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(region.base(), bytes, resident.data()), 0);
    for (std::size_t page = 0; page < pages; ++page) {
        const bool inDiscarded =
            page * platform::pageSize >= block && page * platform::pageSize < 3 * block;
        ASSERT_EQ((resident[page] & 1) != 0, !inDiscarded) << page;
    }
    EXPECT_EQ(region.base()[block - 1], 7);
    EXPECT_EQ(region.base()[block], 0);
    EXPECT_EQ(region.base()[3 * block - 1], 0);
    EXPECT_EQ(region.base()[3 * block], 7);
    // Backed again by a commit over it, or by a write.
    ASSERT_TRUE(region.commitNow(block, block));
    ASSERT_EQ(mincore(region.base() + block, block, resident.data()), 0);
    EXPECT_EQ(std::count(resident.begin(), resident.begin() + block / platform::pageSize, 0), 0);
    region.base()[2 * block] = 1;

    EXPECT_FALSE(region.discard(100, platform::pageSize)); // not page aligned
    EXPECT_FALSE(region.discard(0, 100));
    EXPECT_FALSE(region.discard(bytes, block)); // never committed
    EXPECT_TRUE(region.discard(0, 0));
}

constexpr std::size_t gigabyte = std::size_t(1) << 30;

// Whether `bytes` at `at` are free address space: a mapping asked for exactly
// there gets it.
bool addressesFree(std::uint8_t* at, std::size_t bytes) {
    void* p = mmap(at, bytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, bytes);
    return p == at;
}

TEST(ReservedRegion, PiecesLieAtTheirOffsetsAndTheSpaceBetweenStaysFree) {
    const platform::RegionPiece pieces[] = {{0, 8192}, {gigabyte, 1 << 20}, {3 * gigabyte, 4096}};
    platform::ReservedRegion region;
    ASSERT_TRUE(region.reserve(pieces));
    std::uint8_t* const base = region.base();
    for (const auto& p : pieces) {
        ASSERT_TRUE(region.commit(p.offset, p.bytes)) << p.offset;
        EXPECT_EQ(base[p.offset + p.bytes - 1], 0) << p.offset;
        base[p.offset] = 1;
        base[p.offset + p.bytes - 1] = 2;
    }
    for (const auto& p : pieces) EXPECT_EQ(base[p.offset] + base[p.offset + p.bytes - 1], 3);
    EXPECT_FALSE(region.commit(8192, 4096));                 // behind a piece
    EXPECT_FALSE(region.commit(gigabyte - 4096, 8192));      // reaching into one
    EXPECT_FALSE(region.commit(gigabyte, (1 << 20) + 4096)); // past its end
    EXPECT_FALSE(addressesFree(base + gigabyte, 4096));      // the check sees a piece
    EXPECT_TRUE(addressesFree(base + 8192, gigabyte - 8192));
    EXPECT_TRUE(addressesFree(base + gigabyte + (1 << 20), 2 * gigabyte - (1 << 20)));
}

TEST(ReservedRegion, GrowsInPlaceWhereItCanAndStartsOverWhereItCannot) {
    const platform::RegionPiece small[] = {{0, 4096}, {gigabyte, 4096}};
    const platform::RegionPiece larger[] = {{0, 65536}, {gigabyte, 8192}, {2 * gigabyte, 4096}};
    const platform::RegionPiece wider[] = {{0, 131072}, {gigabyte, 8192}};
    platform::ReservedRegion region;
    ASSERT_TRUE(region.reserve(small));
    std::uint8_t* const first = region.base();
    ASSERT_TRUE(region.commit(0, 4096) && region.commit(gigabyte, 4096));
    first[100] = 7;
    first[gigabyte + 100] = 8;
    // Longer pieces and a new one go to their places: base and contents stay.
    ASSERT_TRUE(region.reserve(larger));
    EXPECT_EQ(region.base(), first);
    EXPECT_EQ(first[100] + first[gigabyte + 100], 15);
    EXPECT_TRUE(region.commit(4096, 61440) && region.commit(2 * gigabyte, 4096));
    // Shorter pieces are held already.
    ASSERT_TRUE(region.reserve(small));
    EXPECT_EQ(region.base(), first);
    EXPECT_TRUE(region.holds(2 * gigabyte, 4096));
    // A piece grown up to the next one, and the next one grown behind it.
    const platform::RegionPiece adjoining[] = {
        {0, 65536}, {gigabyte, gigabyte}, {2 * gigabyte, 8192}};
    ASSERT_TRUE(region.reserve(adjoining));
    EXPECT_EQ(region.base(), first);
    EXPECT_EQ(first[gigabyte + 100], 8);
    EXPECT_TRUE(region.commit(2 * gigabyte - 4096, 4096) && region.commit(2 * gigabyte, 8192));
    // Something else right behind the first piece: the region starts over
    // elsewhere with just the pieces asked for, all zeros, and gives the old ones back.
    void* blocker = mmap(first + 65536, 4096, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(blocker, first + 65536);
    ASSERT_TRUE(region.reserve(wider));
    EXPECT_NE(region.base(), first);
    ASSERT_TRUE(region.commit(0, 131072) && region.commit(gigabyte, 8192));
    EXPECT_EQ(region.base()[100] + region.base()[gigabyte + 100], 0);
    EXPECT_FALSE(region.holds(2 * gigabyte, 4096));
    EXPECT_TRUE(addressesFree(first, 65536));
    EXPECT_TRUE(addressesFree(first + gigabyte, 8192));
    munmap(blocker, 4096);
}

// The address space the process holds, from /proc/self/statm (counted in pages).
std::size_t addressSpaceInUse() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    if (f) std::fclose(f);
    return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

TEST(ReservedRegion, FailsCleanlyWhenTheAddressSpaceRunsShort) {
    // In a child that may take 64 MB more address space than the test holds: one
    // reservation across the span is refused, pieces that fit come, a growth
    // beyond the limit is refused and leaves the region empty, and it can be
    // reserved again afterwards.
    const std::size_t limit = addressSpaceInUse() + (std::size_t(64) << 20);
    ASSERT_GT(limit, std::size_t(64) << 20);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(10);
        if (platform::ReservedRegion(3 * gigabyte + (16 << 20)).ok()) _exit(11);
        const platform::RegionPiece fits[] = {{0, 4096}, {3 * gigabyte, 16 << 20}};
        const platform::RegionPiece tooMuch[] = {{0, 4096}, {3 * gigabyte, 128 << 20}};
        platform::ReservedRegion region;
        if (!region.reserve(fits) || !region.commit(3 * gigabyte, 16 << 20)) _exit(12);
        region.base()[3 * gigabyte] = 1;
        if (region.reserve(tooMuch) || region.ok() || region.commit(0, 4096)) _exit(13);
        if (!region.reserve(fits) || !region.commit(3 * gigabyte, 4096)) _exit(14);
        _exit(region.base()[3 * gigabyte] == 0 ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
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

TEST(FileReading, TellsTheSameFileByIdentityNotByName) {
    TempDir dir;
    writeFile(dir / "f", std::string("x"));
    fs::create_symlink(dir / "f", dir / "link");
    fs::create_hard_link(dir / "f", dir / "hard");
    writeFile(dir / "other", std::string("x"));
    std::FILE* f = std::fopen((dir / "f").c_str(), "rb");
    ASSERT_TRUE(f);
    EXPECT_TRUE(platform::isSameFile(f, (dir / "f").string()));
    EXPECT_TRUE(platform::isSameFile(f, (dir / "link").string()));
    EXPECT_TRUE(platform::isSameFile(f, (dir / "hard").string()));
    EXPECT_FALSE(platform::isSameFile(f, (dir / "other").string()));
    EXPECT_FALSE(platform::isSameFile(f, (dir / "missing").string()));
    EXPECT_FALSE(platform::isDirectory(f));
    std::fclose(f);
}

TEST(OutputFile, AppearsOnlyWhenCommittedAndReplacesTheOldFile) {
    TempDir dir;
    writeFile(dir / "result", std::string("old"));
    platform::OutputFile file;
    ASSERT_EQ(file.open((dir / "result").string()), 0);
    ASSERT_EQ(file.write(bytesOf("new")), 0);
    ASSERT_EQ(file.finish(), 0);
    EXPECT_EQ(readFile(dir / "result"), bytesOf("old")); // still the old one
    EXPECT_EQ(folderEntries(dir.path()).size(), 2u);     // beside the temporary file
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(dir / "result"), bytesOf("new"));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"result"});
}

TEST(OutputFile, LeavesNothingNewAndTheOldFileWhenNotCommitted) {
    TempDir dir;
    {
        platform::OutputFile file;
        ASSERT_EQ(file.open((dir / "result").string()), 0);
        ASSERT_EQ(file.write(bytesOf("partial")), 0);
    }
    EXPECT_TRUE(folderEntries(dir.path()).empty());

    writeFile(dir / "result", std::string("old"));
    {
        platform::OutputFile file;
        ASSERT_EQ(file.open((dir / "result").string()), 0);
        ASSERT_EQ(file.write(bytesOf("new")), 0);
        ASSERT_EQ(file.finish(), 0); // finished, but the run failed before commit
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"result"});
    EXPECT_EQ(readFile(dir / "result"), bytesOf("old"));
}

TEST(OutputFile, ReportsEachStepThatFails) {
    TempDir dir;
    platform::OutputFile nowhere;
    EXPECT_EQ(nowhere.open((dir / "no-such-folder" / "result").string()), ENOENT);

    // A folder in the way of the final name: everything works up to the rename.
    fs::create_directory(dir / "result");
    platform::OutputFile blocked;
    ASSERT_EQ(blocked.open((dir / "result").string()), 0);
    ASSERT_EQ(blocked.finish(), 0);
    EXPECT_EQ(blocked.commit(), EISDIR);
    blocked.discard();
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"result"});

    // A device that is full fails at the flush, written in place.
    platform::OutputFile full;
    if (full.open("/dev/full") == 0) {
        ASSERT_EQ(full.write(std::vector<std::uint8_t>(1 << 16, 1)), ENOSPC);
        full.discard();
    }
}

TEST(OutputFile, APairReplacesBothNamesOrNeither) {
    struct Case {
        const char* what;
        const char* earlierFirst; // content at the first name before, or nullptr
        const char* blocked;      // the name a folder stands in, or nullptr
        int failedOutput;         // 0 none, 1 the first, 2 the second
        const char* firstAfter;   // content at the first name after, or nullptr for none
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"both in place", "old a", nullptr, 0, "new a", {"a", "b"}},
        {"second refused: the earlier first comes back", "old a", "b", 2, "old a", {"a", "b"}},
        {"second refused, nothing before: the new first goes", nullptr, "b", 2, nullptr, {"b"}},
        {"first refused: neither moves", nullptr, "a", 1, nullptr, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.earlierFirst) writeFile(dir / "a", std::string(c.earlierFirst));
        if (c.blocked) fs::create_directory(dir / c.blocked);
        if (!c.blocked || std::string(c.blocked) != "b") writeFile(dir / "b", std::string("old b"));
        platform::OutputFile first, second;
        ASSERT_EQ(first.open((dir / "a").string()), 0);
        ASSERT_EQ(first.write(bytesOf("new a")), 0);
        ASSERT_EQ(first.finish(), 0);
        ASSERT_EQ(second.open((dir / "b").string()), 0);
        ASSERT_EQ(second.write(bytesOf("new b")), 0);
        ASSERT_EQ(second.finish(), 0);

        const platform::OutputFile* failed = nullptr;
        const int error = platform::commitPair(first, second, &failed);
        first.discard();
        second.discard();
        EXPECT_EQ(error, c.failedOutput == 0 ? 0 : EISDIR);
        EXPECT_EQ(failed, c.failedOutput == 0 ? nullptr : c.failedOutput == 1 ? &first : &second);
        EXPECT_EQ(folderEntries(dir.path()), c.entries);
        if (c.firstAfter) {
            EXPECT_EQ(readFile(dir / "a"), bytesOf(c.firstAfter));
        }
        if (c.failedOutput == 0) {
            EXPECT_EQ(readFile(dir / "b"), bytesOf("new b"));
        }
        if (c.failedOutput == 1) {
            EXPECT_EQ(readFile(dir / "b"), bytesOf("old b"));
        }
    }
}

TEST(OutputFile, NeverFollowsALinkPlantedAtTheTemporaryName) {
    TempDir dir;
    writeFile(dir / "victim", std::string("keep"));
    // The first name the run would try, planted in advance by someone else.
    const std::string planted =
        (dir / "result").string() + ".tmp." + std::to_string(getpid()) + ".0";
    fs::create_symlink(dir / "victim", planted);
    platform::OutputFile file;
    ASSERT_EQ(file.open((dir / "result").string()), 0);
    EXPECT_NE(file.temporaryName(), planted);
    ASSERT_EQ(file.write(bytesOf("new")), 0);
    ASSERT_EQ(file.finish(), 0);
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(dir / "victim"), bytesOf("keep"));
    EXPECT_EQ(readFile(dir / "result"), bytesOf("new"));
    EXPECT_TRUE(fs::is_symlink(planted));
}

TEST(OutputFile, WritesInPlaceIntoADeviceAndNeverReplacesIt) {
    platform::OutputFile file;
    ASSERT_EQ(file.open("/dev/null"), 0);
    EXPECT_TRUE(file.temporaryName().empty());
    ASSERT_EQ(file.write(bytesOf("gone")), 0);
    ASSERT_EQ(file.finish(), 0);
    ASSERT_EQ(file.commit(), 0);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(OutputFile, TakesTheSourcePermissionsAndTimes) {
    TempDir dir;
    writeFile(dir / "source", std::string("private"));
    ASSERT_EQ(chmod((dir / "source").c_str(), 0640), 0);
    const timespec times[2] = {{1000000000, 5}, {1200000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "source").c_str(), times, 0), 0);
    std::FILE* source = std::fopen((dir / "source").c_str(), "rb");
    ASSERT_TRUE(source);
    const auto attributes = platform::attributesOf(source);
    std::fclose(source);
    ASSERT_TRUE(attributes);

    writeFile(dir / "result", std::string("old, readable by all"));
    ASSERT_EQ(chmod((dir / "result").c_str(), 0644), 0);
    platform::OutputFile file;
    ASSERT_EQ(file.open((dir / "result").string(), &*attributes), 0);
    struct stat info {};
    ASSERT_EQ(stat(file.temporaryName().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u); // nobody else reads it while it is written
    ASSERT_EQ(file.write(bytesOf("coded")), 0);
    ASSERT_EQ(file.finish(), 0);
    ASSERT_EQ(file.commit(), 0);
    ASSERT_EQ(stat((dir / "result").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 7);
}

TEST(OutputFile, AnInterruptRemovesTheTemporaryAndEndsWith128PlusTheSignal) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        writeFile(dir / "result", std::string("old"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(signal, SIG_DFL);
            platform::removeOutputsOnInterrupt();
            platform::OutputFile file;
            if (file.open((dir / "result").string()) != 0) _exit(2);
            if (file.write(bytesOf("half")) != 0) _exit(3);
            std::fflush(file.stream());
            raise(signal);
            _exit(4); // not reached: the handler ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"result"});
        EXPECT_EQ(readFile(dir / "result"), bytesOf("old"));
    }
}
