// The zem program with framed files, pipes and standard output: round trips
// through files and pipes, files written one after another, data alone on
// standard output with every message on standard error, a terminal refused as
// the data output, and a damaged framed file reported with its frame while the
// destination stays as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/framed_records.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

const std::string zemPath = ZEM_PROGRAM;

// Runs a shell command line in `dir`, with $ZEM standing for the program.
RunResult shell(const std::string& command, const fs::path& dir) {
    return runProgram("/bin/sh", {"-c", "ZEM='" + zemPath + "'; " + command}, dir);
}

bool framedSignature(const Bytes& file) {
    return file.size() >= 4 && file[0] == 0x5A && file[1] == 0x45 && file[2] == 0x4D &&
           file[3] == 0xF1;
}

// Just over 1 MB: two frames at the smallest block size, made once (coding
// is the slow part of these tests) with two threads.
const Bytes& twoFrameInput() {
    static const Bytes bytes = testinputs::textLike(1100000, 21);
    return bytes;
}
const Bytes& twoFrameFile() {
    static const Bytes file = [] {
        TempDir dir;
        writeFile(dir / "in", twoFrameInput());
        RunResult r = runProgram(zemPath, {"/q", "/b1", "/t2", "in", "c.zem"}, dir.path());
        if (r.exitStatus != 0) throw std::runtime_error("cannot make the framed file");
        return readFile(dir / "c.zem");
    }();
    return file;
}

TEST(ZemFramed, RoundTripsThroughFilesAndPipes) {
    TempDir dir;
    const Bytes small = testinputs::mixed(150000, 8);
    writeFile(dir / "small", small);
    struct Case {
        const char* what;
        std::string compress;   // makes c.zem
        std::string decompress; // makes back from c.zem
        bool framed;            // the kind of file c.zem must be
    };
    const Case cases[] = {
        {"pipe in and out", "cat small | $ZEM /q - > c.zem", "cat c.zem | $ZEM /q /d - > back",
         true},
        {"pipe in, named destination", "$ZEM /q - c.zem < small", "$ZEM /q /d /c c.zem > back",
         true},
        {"files, defaults", "$ZEM /q small c.zem", "$ZEM /q /d c.zem back", true},
        {"files, two threads", "$ZEM /q /t2 small c.zem", "$ZEM /q /d /t2 c.zem back", true},
        {"pipe in, one-stream file", "$ZEM /q --one-stream - c.zem < small",
         "$ZEM /q /d c.zem back", false},
        {"one-stream file to standard output and back from a pipe",
         "$ZEM /q --one-stream /c small > c.zem", "$ZEM /q /d - < c.zem > back", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "c.zem");
        fs::remove(dir / "back");
        RunResult made = shell(c.compress, dir.path());
        ASSERT_EQ(made.exitStatus, 0) << made.output << made.errors;
        EXPECT_EQ(framedSignature(readFile(dir / "c.zem")), c.framed);
        RunResult back = shell(c.decompress, dir.path());
        ASSERT_EQ(back.exitStatus, 0) << back.output << back.errors;
        EXPECT_EQ(readFile(dir / "back"), small);
    }
    // The one-stream file on standard output is the one a named destination gets.
    RunResult named = shell("$ZEM /q --one-stream small named.zem", dir.path());
    ASSERT_EQ(named.exitStatus, 0);
    EXPECT_EQ(readFile(dir / "named.zem"), readFile(dir / "c.zem"));

    // Two frames decoded on two threads, from a file and from a pipe.
    writeFile(dir / "two.zem", twoFrameFile());
    for (const char* command :
         {"$ZEM /q /d /t2 two.zem back", "$ZEM /q /d /t2 - < two.zem > back"}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(shell(command, dir.path()).exitStatus, 0);
        EXPECT_EQ(readFile(dir / "back"), twoFrameInput());
    }
}

// Compressed files written one after another, as `cat` or a parallel pipe
// joins them, decode to their inputs one after another.
TEST(ZemFramed, FilesWrittenOneAfterAnotherDecodeAsOne) {
    TempDir dir;
    const Bytes a = testinputs::textLike(30000, 3), b = testinputs::mixed(20000, 4);
    writeFile(dir / "a", a);
    writeFile(dir / "b", b);
    RunResult made = shell("$ZEM /q a a.zem && $ZEM /q - < b > b.zem && cat a.zem b.zem a.zem > "
                           "all.zem && $ZEM /q /d all.zem back && $ZEM /q /d - < all.zem > piped",
                           dir.path());
    ASSERT_EQ(made.exitStatus, 0) << made.output << made.errors;
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), a.begin(), a.end());
    EXPECT_EQ(readFile(dir / "back"), expected);
    EXPECT_EQ(readFile(dir / "piped"), expected);
}

TEST(ZemFramed, StandardOutputCarriesOnlyTheData) {
    TempDir dir;
    writeFile(dir / "in", testinputs::textLike(20000, 2));
    // Verbose, so informational lines, progress and the report all exist.
    RunResult r = runProgram(zemPath, {"/c", "/b1", "in"}, dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.errors;
    const Bytes data(r.output.begin(), r.output.end());
    EXPECT_TRUE(framedSignature(data));
    EXPECT_NE(r.errors.find("Encoding..."), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("Framed file: 1M blocks, 1 at once."), std::string::npos);
    EXPECT_NE(r.errors.find("You'd just wasted"), std::string::npos);
    writeFile(dir / "c.zem", data);
    RunResult back = runProgram(zemPath, {"/q", "/d", "c.zem", "back"}, dir.path());
    ASSERT_EQ(back.exitStatus, 0) << back.output;
    EXPECT_EQ(readFile(dir / "back"), readFile(dir / "in"));
}

TEST(ZemFramed, ATerminalIsRefusedAsTheDataOutput) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        GTEST_SKIP() << "no pseudo terminal here";
    TempDir dir;
    writeFile(dir / "in", std::string("some text"));
    const std::string follower = ptsname(terminal);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(follower.c_str(), O_RDWR | O_NOCTTY);
        const int quiet = open("/dev/null", O_WRONLY);
        if (out < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(quiet, 2);
        execl(zemPath.c_str(), zemPath.c_str(), "/c", "in", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ZemFramed, ADamagedFrameIsNamedAndTheDestinationStays) {
    TempDir dir;
    Bytes damaged = twoFrameFile();
    std::size_t end = 0;
    const std::vector<FramedRecord> records = framedRecords(damaged, end);
    ASSERT_EQ(records.size(), 3u);
    ASSERT_EQ(records[1].tag, 1);
    // Alter a byte inside the second frame's coded block.
    const std::size_t second = records[1].offset;
    damaged[records[1].body + 100] ^= 0x40;
    writeFile(dir / "d.zem", damaged);
    writeFile(dir / "back", std::string("old content"));
    RunResult r = runProgram(zemPath, {"/q", "/d", "d.zem", "back"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.output.find("Compressed file is damaged.\n"), std::string::npos) << r.output;
    EXPECT_TRUE(r.errors.starts_with("zem: frame 2 at byte " + std::to_string(second) + ": "))
        << r.errors;
    EXPECT_EQ(readFile(dir / "back"), bytesOf("old content"));

    // Cut at the boundary between the frames: damage too, never a shorter success.
    damaged = twoFrameFile();
    damaged.resize(second);
    writeFile(dir / "cut.zem", damaged);
    RunResult cut = runProgram(zemPath, {"/q", "/d", "cut.zem", "back"}, dir.path());
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_NE(cut.errors.find("frame 2"), std::string::npos) << cut.errors;
    EXPECT_EQ(readFile(dir / "back"), bytesOf("old content"));
}

} // namespace
