// The morvane program end to end: the files it writes, its messages and exit
// statuses, and how it reads its command line.
#include "tests/morvane/morvane_program_util.h"
#include "tests/morvane/morvane_test_util.h"
#include "tests/support/test_inputs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>

using namespace morvanetest;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using testsupport::fs::exists;

namespace {

const std::string& plainText = abracadabraFile.source;
const std::vector<std::uint8_t> plainBytes = abracadabraFile.sourceBytes();
const std::vector<std::uint8_t>& codedBytes = abracadabraFile.coded;

// The files of a directory, by name.
std::vector<std::string> listing(const TempDir& dir) {
    // Sorting makes the result independent of the order in which the directory is iterated.
    std::vector<std::string> names;
    for (const auto& entry : testsupport::fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "S.mmms\n": whole seconds and three digits of milliseconds.
bool isTiming(const std::string& text) {
    auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t dot = text.find('.');
    if (dot == 0 || dot == std::string::npos || text.size() != dot + 6) return false;
    if (!std::all_of(text.begin(), text.begin() + dot, digit)) return false;
    return std::all_of(text.begin() + dot + 1, text.begin() + dot + 4, digit) &&
           text.substr(dot + 4) == "s\n";
}

} // namespace

TEST(MorvaneProgram, EncodesAndReportsTheTiming) {
    TempDir dir;
    writeFile(dir / "in", plainText);
    // With no mode word the program encodes. The \r after Encoding... returns to the line start,
    // so on a terminal the result line overwrites the progress text.
    auto result = runMorvane(dir, {"in", "out"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::string lead = banner + "Encoding...\rEncoded Successfully, ";
    ASSERT_EQ(result.output.substr(0, lead.size()), lead);
    EXPECT_TRUE(isTiming(result.output.substr(lead.size()))) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(readFile(dir / "out"), codedBytes);
}

TEST(MorvaneProgram, WritesTheKnownFiles) {
    struct Case {
        const char* mode;
        std::vector<std::uint8_t> source;
        std::vector<std::uint8_t> target;
    };
    // The empty file is covered both ways: encoding no bytes gives emptyFile.coded, and decoding
    // that gives no bytes.
    const Case cases[] = {
        {"e", oneByteFile.sourceBytes(), oneByteFile.coded},
        {"e", {}, emptyFile.coded},
        {"d", emptyFile.coded, {}},
        {"d", codedBytes, plainBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " of " + std::to_string(c.source.size()) + " bytes");
        TempDir dir;
        writeFile(dir / "in", c.source);
        auto result = runMorvane(dir, {c.mode, "in", "out"});
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        std::string done = c.mode == std::string("e") ? "Encoded" : "Decoded";
        EXPECT_NE(result.output.find("\r" + done + " Successfully, "), std::string::npos);
        EXPECT_EQ(readFile(dir / "out"), c.target);
    }
}

TEST(MorvaneProgram, ReadsModeWordsOnlyBeforeTheSource) {
    struct Case {
        std::vector<std::string> args;
        std::string target;                 // the file the run writes
        std::vector<std::uint8_t> expected; // its content
    };
    // Leading e and d words set the mode, and the last one wins, so d e plain encodes. The first
    // other word is the source, and after it even d is a file name. Without a target, encoding
    // writes morvane.ari and decoding writes morvane.unp.
    const Case cases[] = {
        {{"d", "coded", "y"}, "y", plainBytes},
        {{"d", "coded"}, "morvane.unp", plainBytes},
        {{"plain"}, "morvane.ari", codedBytes},
        {{"d", "e", "plain"}, "morvane.ari", codedBytes},
        {{"e", "d", "e", "d", "coded"}, "morvane.unp", plainBytes},
        {{"plain", "d"}, "d", codedBytes},  // a target named d
        {{"E"}, "morvane.ari", codedBytes}, // upper case is a file name
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        TempDir dir;
        writeFile(dir / "plain", plainBytes);
        writeFile(dir / "E", plainBytes);
        writeFile(dir / "coded", codedBytes);
        auto result = runMorvane(dir, c.args);
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        EXPECT_EQ(readFile(dir / c.target), c.expected);
        std::vector<std::string> expectedFiles = {"E", "coded", "plain", c.target};
        std::sort(expectedFiles.begin(), expectedFiles.end());
        // The listing shows the run created only its target beside the three inputs.
        EXPECT_EQ(listing(dir), expectedFiles);
    }
}

TEST(MorvaneProgram, RefusesBadCommandLinesWithUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Neither an empty command line nor mode words alone name a source, so only the usage follows
    // the banner. The same-file check sees through ./, a hard link and a symbolic link, all of
    // which reach plain.
    const Case cases[] = {
        {{}, ""},
        {{"e", "d"}, ""},
        {{"missing"}, "Cannot open source file\n"},
        {{"e", "plain", "no-such-folder/out"}, "Cannot create target file\n"},
        {{"e", "plain", "plain"}, "Source and target are the same file\n"},
        {{"d", "plain", "./plain"}, "Source and target are the same file\n"},
        {{"plain", "hard-link"}, "Source and target are the same file\n"},
        {{"plain", "symbolic-link"}, "Source and target are the same file\n"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        TempDir dir;
        writeFile(dir / "plain", plainBytes);
        testsupport::fs::create_hard_link(dir / "plain", dir / "hard-link");
        testsupport::fs::create_symlink("plain", dir / "symbolic-link");
        auto result = runMorvane(dir, c.args);
        EXPECT_EQ(result.exitStatus, 255);
        EXPECT_EQ(result.output, banner + c.message + usageLines());
        EXPECT_EQ(readFile(dir / "plain"), plainBytes); // never truncated
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"hard-link", "plain", "symbolic-link"}));
    }
}

TEST(MorvaneProgram, AFailedWriteIsReportedAndLeavesNoTarget) {
    TempDir dir;
    writeFile(dir / "in", testinputs::textLike(150000));
    // The child inherits a file size limit far below the output and ignores the
    // signal, so its write fails with EFBIG.
    rlimit saved{};
    // The limit and the signal handler are changed in this process before the run and restored
    // right after it, so later tests write without the limit.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Run with no mode word, so it encodes, which matches the Encoding... line expected below.
    auto result = runMorvane(dir, {"in", "out"});
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.output, banner + "Encoding...\rCannot write target file\n" + usageLines());
    // The partly written output must be removed, not left behind as a cut-short target.
    EXPECT_FALSE(exists(dir / "out"));
}

TEST(MorvaneProgram, AnUnreadableSourceIsReportedAndLeavesNoTarget) {
    TempDir dir;
    testsupport::fs::create_directory(dir / "folder");
    // A folder can be opened but not read, so the failure is reported as a read failure rather
    // than as Cannot open source file, and no target is created.
    auto result = runMorvane(dir, {"folder", "out"});
    EXPECT_EQ(result.exitStatus, 255);
    EXPECT_EQ(result.output, banner + "Cannot read source file\n" + usageLines());
    EXPECT_FALSE(exists(dir / "out"));
}
