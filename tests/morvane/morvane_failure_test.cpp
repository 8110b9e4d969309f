// What a failed or interrupted morvane run leaves behind: nothing new, and
// nothing lost. Every case starts from a folder that already holds the target
// and checks afterwards that it is byte for byte the same and that no
// temporary stayed beside it. A successful run keeps its source's permissions
// and times.
#include "tests/morvane/morvane_program_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_inputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using namespace testsupport;
using namespace morvanetest;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes oldContent = bytesOf("precious: the only copy");

// Inputs long enough that coding them takes a good part of a second.
const Bytes& longPlain() {
    static const Bytes plain = testinputs::randomBytes(8 << 20, 3);
    return plain;
}

const Bytes& longCoded() {
    static const Bytes coded = [] {
        TempDir dir;
        writeFile(dir / "long", longPlain());
        RunResult r = runMorvane(dir, {"e", "long", "long.ari"});
        if (r.exitStatus != 0) throw std::runtime_error("cannot make the long file: " + r.output);
        return readFile(dir / "long.ari");
    }();
    return coded;
}

TEST(MorvaneFailure, AFailedRunLeavesTheTargetAndNoTemporary) {
    // Its length, found by seeking, is a page, but reading gives a few bytes, as
    // when a file is cut short while it is read.
    const std::string shrinking = "/sys/devices/system/cpu/online";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        // Arguments swapped: the text is not a coded file, and the target is the only copy.
        {"damaged input onto an existing file",
         {"d", "notes.txt", "precious.txt"},
         "precious.txt",
         "Compressed file is damaged\n"},
        {"target folder is a file",
         {"e", "notes.txt", "notes.txt.d/out"},
         "precious.txt",
         "Cannot create target file\n"},
        {"source shrinks while it is read",
         {"e", shrinking, "precious.txt"},
         "precious.txt",
         "Cannot read source file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.args[1] == shrinking && !fs::exists(shrinking)) continue; // not on this system
        TempDir dir;
        writeFile(dir / "notes.txt", testinputs::textLike(5000));
        writeFile(dir / "notes.txt.d", std::string("a file where a folder should be"));
        writeFile(dir / c.target, oldContent);
        const std::vector<std::string> before = folderEntries(dir.path());
        RunResult r = runMorvane(dir, c.args);
        EXPECT_EQ(r.exitStatus, 255);
        EXPECT_NE(r.output.find(c.message + usageLines()), std::string::npos) << r.output;
        EXPECT_EQ(readFile(dir / c.target), oldContent);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST(MorvaneFailure, AnUnwritableFolderIsReportedBeforeAnyWork) {
    // Run as an ordinary user, since permissions do not bind the superuser.
    TempDir dir;
    fs::create_directory(dir / "locked");
    writeFile(dir / "notes.txt", testinputs::textLike(5000));
    writeFile(dir / "locked" / "precious.txt", oldContent);
    const int status =
        runBesideALockedFolder(programPath, {"e", "notes.txt", "locked/precious.txt"}, dir.path(),
                               dir / "locked", {dir / "notes.txt"});
    if (neverStarted(status)) GTEST_SKIP() << "an ordinary user cannot reach the build";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(readFile(dir / "locked" / "precious.txt"), oldContent);
    EXPECT_EQ(folderEntries(dir / "locked"), std::vector<std::string>{"precious.txt"});
}

TEST(MorvaneFailure, AnInterruptedRunLeavesTheTargetAndNoTemporary) {
    struct Case {
        int signal;
        bool decoding;
    };
    const Case cases[] = {
        {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.decoding ? ", decoding" : ""));
        TempDir dir;
        writeFile(dir / "long", c.decoding ? longCoded() : longPlain());
        writeFile(dir / "precious", oldContent);
        const std::vector<std::string> before = folderEntries(dir.path());

        const int status = interruptWhileWriting(
            programPath, {c.decoding ? "d" : "e", "long", "precious"}, dir.path(), c.signal);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(readFile(dir / "precious"), oldContent);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

TEST(MorvaneFailure, TargetsKeepTheSourcePermissionsAndTimes) {
    TempDir dir;
    writeFile(dir / "private", testinputs::textLike(3000));
    ASSERT_EQ(chmod((dir / "private").c_str(), 0600), 0);
    const timespec times[2] = {{1300000000, 0}, {1234567890, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "private").c_str(), times, 0), 0);
    writeFile(dir / "private.ari", oldContent);
    ASSERT_EQ(chmod((dir / "private.ari").c_str(), 0644), 0);

    ASSERT_EQ(runMorvane(dir, {"e", "private", "private.ari"}).exitStatus, 0);
    ASSERT_EQ(runMorvane(dir, {"d", "private.ari", "private.unp"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir / "private.unp"), readFile(dir / "private"));
    for (const char* name : {"private.ari", "private.unp"}) {
        SCOPED_TRACE(name);
        struct stat info {};
        ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
        EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    }
}

TEST(MorvaneFailure, AThirdNameIsRefusedAndNothingIsWritten) {
    TempDir dir;
    writeFile(dir / "a", std::string("alpha"));
    writeFile(dir / "b", std::string("beta"));
    writeFile(dir / "c", std::string("gamma"));
    RunResult r = runMorvane(dir, {"e", "a", "b", "c"});
    EXPECT_EQ(r.exitStatus, 255);
    EXPECT_EQ(r.output, banner + usageLines());
    EXPECT_EQ(readFile(dir / "b"), bytesOf("beta"));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
}

} // namespace
