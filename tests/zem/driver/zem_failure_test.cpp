// What a failed or interrupted zem run leaves behind: nothing new, and nothing
// lost. Every case starts from a folder that already holds the destination and
// checks afterwards that it is byte for byte the same and that no temporary
// stayed beside it. A successful run keeps its source's permissions and times.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

const Bytes oldContent = bytesOf("the only copy, which no failed run may touch");

// A compressed file of a text long enough that coding it takes a while.
const Bytes& longCompressed() {
    static const Bytes coded = [] {
        TempDir dir;
        writeFile(dir / "long.txt", testinputs::textLike(1 << 20, 7));
        RunResult r = runProgram(ZEM_PROGRAM, {"/q", "long.txt", "long.zem"}, dir.path());
        if (r.exitStatus != 0) throw std::runtime_error("cannot make the long file: " + r.output);
        return readFile(dir / "long.zem");
    }();
    return coded;
}

TEST(ZemFailure, AFailedRunLeavesTheDestinationAndNoTemporary) {
    // The shrinking source: its length, found by seeking, is a page, but reading
    // gives a few bytes, as when a file is cut short while zem reads it.
    const fs::path shrinking = "/sys/devices/system/cpu/online";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string destination;
        std::string message;
    };
    const Case cases[] = {
        // Arguments swapped: the text is no compressed file, and the compressed
        // file named as destination is the only copy.
        {"damaged input onto an existing file",
         {"/q", "/d", "notes.txt", "notes.zem"},
         "notes.zem",
         "Compressed file is damaged.\n"},
        {"destination folder is a file",
         {"/q", "notes.txt", "notes.txt.d/x.zem"},
         "notes.zem",
         "Cannot create output file.\n"},
        {"source shrinks while it is read",
         {"/q", shrinking.string(), "notes.zem"},
         "notes.zem",
         "Cannot read source file.\n"},
        {"source shrinks while it is read, decoding",
         {"/q", "/d", shrinking.string(), "notes.zem"},
         "notes.zem",
         "Cannot read source file.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.args[c.args.size() - 2] == shrinking.string() && !fs::exists(shrinking))
            continue; // no such file on this system
        TempDir dir;
        writeFile(dir / "notes.txt", testinputs::textLike(5000));
        writeFile(dir / "notes.txt.d", std::string("a file where a folder should be"));
        writeFile(dir / c.destination, oldContent);
        const std::vector<std::string> before = folderEntries(dir.path());
        RunResult r = runProgram(ZEM_PROGRAM, c.args, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(readFile(dir / c.destination), oldContent);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST(ZemFailure, AnUnwritableFolderIsReportedBeforeAnyWork) {
    // Run as an ordinary user, since permissions do not bind the superuser.
    TempDir dir;
    fs::create_directory(dir / "locked");
    writeFile(dir / "notes.txt", testinputs::textLike(5000));
    writeFile(dir / "locked" / "notes.zem", oldContent);
    const int status = runBesideALockedFolder(ZEM_PROGRAM, {"/q", "notes.txt", "locked/notes.zem"},
                                              dir.path(), dir / "locked", {dir / "notes.txt"});
    if (neverStarted(status)) GTEST_SKIP() << "an ordinary user cannot reach the build";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readFile(dir / "locked" / "notes.zem"), oldContent);
    EXPECT_EQ(folderEntries(dir / "locked"), std::vector<std::string>{"notes.zem"});
}

// Memory the system refuses in the middle of a run (here a 1000 MB block read
// from a pipe under a 256 MB address-space limit, which the block's buffer
// outgrows) ends it like any other failure: the memory message, exit status 1,
// the destination as it was and no temporary, never an abort.
TEST(ZemFailure, MemoryRefusedMidRunEndsWithAMessageAndNoTemporary) {
    if (testsupport::underAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the limit";
    TempDir dir;
    writeFile(dir / "keep.zem", oldContent);
    const std::vector<std::string> before = folderEntries(dir.path());
    const RunResult r =
        runProgram("/bin/sh",
                   {"-c", "head -c 300000000 /dev/zero | (ulimit -v 262144; exec '" +
                              std::string(ZEM_PROGRAM) + "' /q /b1000 - keep.zem)"},
                   dir.path());
    EXPECT_EQ(r.exitStatus, 1) << r.errors;
    EXPECT_EQ(r.output, "Not enough memory.\n");
    EXPECT_EQ(readFile(dir / "keep.zem"), oldContent);
    EXPECT_EQ(folderEntries(dir.path()), before);
}

// A file size limit (ulimit -f) that the output passes is a write failure like
// a full disk, not a signal that kills the run with its temporary left behind.
TEST(ZemFailure, AFileSizeLimitIsAWriteFailure) {
    TempDir dir;
    writeFile(dir / "random", testinputs::randomBytes(300000, 3));
    writeFile(dir / "keep.zem", oldContent);
    const std::vector<std::string> before = folderEntries(dir.path());
    const RunResult r = runProgram(
        "/bin/sh",
        {"-c", "ulimit -f 100; exec '" + std::string(ZEM_PROGRAM) + "' /q random keep.zem"},
        dir.path());
    EXPECT_EQ(r.exitStatus, 1) << r.errors;
    // Progress lines may come first; the message then starts a line of its own.
    EXPECT_TRUE(r.output.ends_with("\nCannot write output file.\n") ||
                r.output == "Cannot write output file.\n")
        << r.output;
    EXPECT_EQ(readFile(dir / "keep.zem"), oldContent);
    EXPECT_EQ(folderEntries(dir.path()), before);
}

TEST(ZemFailure, AnInterruptedRunLeavesTheDestinationAndNoTemporary) {
    struct Case {
        int signal;
        bool decoding;
    };
    const Case cases[] = {{SIGINT, false},  {SIGTERM, false}, {SIGHUP, false},
                          {SIGQUIT, false}, {SIGINT, true},   {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.decoding ? ", decoding" : ""));
        TempDir dir;
        const std::string destination = c.decoding ? "keep.unp" : "keep.zem";
        if (c.decoding)
            writeFile(dir / "long.zem", longCompressed());
        else
            writeFile(dir / "long.txt", testinputs::textLike(1 << 20, 7));
        writeFile(dir / destination, oldContent);
        const std::vector<std::string> before = folderEntries(dir.path());

        const int status = interruptWhileWriting(
            ZEM_PROGRAM,
            c.decoding ? std::vector<std::string>{"/d", "long.zem", destination}
                       : std::vector<std::string>{"long.txt", destination},
            dir.path(), c.signal);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(readFile(dir / destination), oldContent);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST(ZemFailure, OutputsKeepTheSourcePermissionsAndTimes) {
    TempDir dir;
    writeFile(dir / "private.txt", testinputs::textLike(3000));
    ASSERT_EQ(chmod((dir / "private.txt").c_str(), 0600), 0);
    const timespec times[2] = {{1300000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "private.txt").c_str(), times, 0), 0);
    // An old, world-readable destination is replaced by one as private as the source.
    writeFile(dir / "private.zem", oldContent);
    ASSERT_EQ(chmod((dir / "private.zem").c_str(), 0644), 0);

    ASSERT_EQ(runProgram(ZEM_PROGRAM, {"/q", "private.txt"}, dir.path()).exitStatus, 0);
    ASSERT_EQ(runProgram(ZEM_PROGRAM, {"/q", "/d", "private.zem"}, dir.path()).exitStatus, 0);
    EXPECT_EQ(readFile(dir / "private.unp"), readFile(dir / "private.txt"));
    for (const char* name : {"private.zem", "private.unp"}) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    }
}

TEST(ZemFailure, ADeviceDestinationIsWrittenInPlaceNeverReplaced) {
    TempDir dir;
    writeFile(dir / "notes.txt", testinputs::textLike(3000));
    RunResult r = runProgram(ZEM_PROGRAM, {"/q", "notes.txt", "/dev/null"}, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"notes.txt"});
}

TEST(ZemFailure, AThirdNameIsRefusedAndNothingIsWritten) {
    TempDir dir;
    writeFile(dir / "a.txt", std::string("alpha"));
    writeFile(dir / "b.txt", std::string("beta"));
    writeFile(dir / "c.txt", std::string("gamma"));
    RunResult r = runProgram(ZEM_PROGRAM, {"/q", "a.txt", "b.txt", "c.txt"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Usage: zem"), std::string::npos) << r.output;
    EXPECT_EQ(readFile(dir / "b.txt"), bytesOf("beta"));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

} // namespace
