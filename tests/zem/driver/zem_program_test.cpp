// The zem program end to end: what it prints and its exit status for the
// command-line cases, the files it makes (names, the library's bytes for the
// settings its options name), round trips, and that a failed run leaves the
// folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem/run/zem_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::bytesOf;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;
using Bytes = std::vector<std::uint8_t>;

const std::string banner = "ZEM cm-04 sse-9A9, Compressor 5-Dec-2003\n";
const std::string usage =
    "Usage: zem [options] <source> [<destination>]\n"
    "\n"
    "/d     - decode <source> into <destination>\n"
    "/o#    - Model order+1 selection (0..1024)\n"
    "/m#    - Dictionary size in megabytes (1..2047)\n"
    "/s#    - Select SSE depth (0..255) - default 5\n"
    "/q     - Disable unnecessary info\n"
    "/t#    - Blocks coded at once (1..256, 0 = all cores) - default 1\n"
    "/b#    - Block size in megabytes (1..2047) - default: the length split\n"
    "         among the threads, at most 256; 64 for a pipe\n"
    "/c     - Write the output to standard output\n"
    "/l#    - Decoding memory limit in megabytes - default 2304 a thread\n"
    "--one-stream - Write the bare one-stream file: no frames, no checksums\n"
    "-h, --help   - Show this text\n"
    "--version    - Show the version\n"
    "--           - End of the options: the next argument is the source\n"
    "\n"
    "The default file is framed: every frame carries a checksum, a frame that\n"
    "coding would not shrink is stored, and a fresh model starts where the\n"
    "dictionary is used up and the data stops suiting it. A source of - reads\n"
    "standard input and writes to standard output unless a destination is\n"
    "named. A run takes up to threads x (2 x block + dictionary) of memory.\n";
const std::string mark = " \u25A0 ";

RunResult zem(const std::vector<std::string>& args, const fs::path& dir) {
    return testsupport::runProgram(ZEM_PROGRAM, args, dir);
}

// Every regular file below `dir` with its content.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    return files;
}

// The information lines of a compressing run with these values.
std::string compressLines(const std::string& source, const std::string& output, int order,
                          int megabytes, int depth) {
    return mark + " Input file: \"" + source + "\"\n" + mark + "Output file: \"" + output + "\"\n" +
           mark + "Using model order " + std::to_string(order) + ".\n" + mark + "Using up to " +
           std::to_string(megabytes) + "M of RAM.\n" + mark +
           "SSE Depth = " + std::to_string(depth) + "\n" + mark + "Encoding...\n";
}

// Whether `text` matches `pattern`, in which '#' stands for one or more digits,
// '?' for exactly one digit and '_' for any number of spaces; every other
// character stands for itself.
bool matches(std::string_view text, std::string_view pattern) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t t = 0;
    for (char p : pattern) {
        if (p == '#') {
            if (t >= text.size() || !digit(text[t])) return false;
            while (t < text.size() && digit(text[t])) ++t;
        } else if (p == '?') {
            if (t >= text.size() || !digit(text[t++])) return false;
        } else if (p == '_') {
            while (t < text.size() && text[t] == ' ') ++t;
        } else if (t >= text.size() || text[t++] != p) {
            return false;
        }
    }
    return t == text.size();
}

// Whether `text` is any number of progress lines for `total` bytes followed by
// the last one, which must match `last` together with everything behind it.
bool progressThen(std::string_view text, const std::string& total, const std::string& last) {
    const std::size_t lastStart = text.rfind('\r');
    if (lastStart == std::string_view::npos) return false;
    for (std::size_t at = 0; at < lastStart;) {
        const std::size_t next = text.find('\r', at + 1);
        if (!matches(text.substr(at, next - at), "\rInp=#/" + total + " Out=# M#")) return false;
        at = next;
    }
    return matches(text.substr(lastStart), last);
}

struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string output;  // the whole output of a failure; the beginning of a success
    std::string created; // a successful run must have made this file
};

TEST(ZemProgram, CommandLineCases) {
    const std::string invalid = "Invalid option.\n";
    const Case cases[] = {
        {{}, 1, banner + usage, ""},
        {{"/q"}, 1, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"/o5", "--help"}, 0, usage, ""},
        {{"/x", "/q", "a"}, 1, banner + invalid, ""},
        {{"/q", "/x", "a"}, 1, invalid, ""},
        {{"/o2049", "a"}, 1, banner + "Invalid order setting.\n", ""},
        {{"/o-1", "a"}, 1, banner + "Invalid order setting.\n", ""},
        {{"/m0", "a"}, 1, banner + "Invalid dictionary size setting.\n", ""},
        {{"/s256", "a"}, 1, banner + "Invalid SSE depth setting.", ""},
        {{"missing"}, 1, banner + "Cannot open source file.\n", ""},
        {{"/q", "dir"}, 1, "Cannot open source file.\n", ""},
        {{"a", "nodir/out"}, 1, banner + "Cannot create output file.\n", ""},
        {{"a", "a"}, 1, banner + "Source and destination are the same file.\n", ""},
        {{"-d", "a", "a"}, 1, banner + "Source and destination are the same file.\n", ""},
        {{"a", "link"}, 1, banner + "Source and destination are the same file.\n", ""},
        {{"/O7", "/m3", "/s0", "a"}, 0, compressLines("a", "a.zem", 6, 3, 0), "a.zem"},
        {{"/o", "a.txt"}, 0, compressLines("a.txt", "a.zem", -1, 1024, 5), "a.zem"},
        {{"/o2048", "/m2047", "/s255", "a"},
         0,
         compressLines("a", "a.zem", 2047, 2047, 255),
         "a.zem"},
        {{"a.txt", "-d"}, 0, compressLines("a.txt", "-d", 256, 1024, 5), "-d"},
        {{"dir/sub/name.txt"},
         0,
         compressLines("dir/sub/name.txt", "name.zem", 256, 1024, 5),
         "name.zem"},
        {{"--", "-x.txt"}, 0, compressLines("-x.txt", "-x.zem", 256, 1024, 5), "-x.zem"},
        {{"/q", "a"}, 0, "\rInp=11/11 Out=", "a.zem"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        TempDir dir;
        for (const char* name : {"a", "a.txt", "dir/sub/name.txt", "-x.txt"}) {
            fs::create_directories((dir / name).parent_path());
            writeFile(dir / name, std::string("abracadabra"));
        }
        fs::create_symlink("a", dir / "link");
        const auto before = snapshot(dir.path());

        RunResult r = zem(c.args, dir.path());
        EXPECT_EQ(r.exitStatus, c.exitStatus);
        EXPECT_EQ(r.errors, "");
        if (c.exitStatus != 0 || c.created.empty()) {
            EXPECT_EQ(r.output, c.output);
            EXPECT_EQ(snapshot(dir.path()), before); // nothing made, nothing emptied
        } else {
            EXPECT_EQ(r.output.substr(0, c.output.size()), c.output);
            EXPECT_TRUE(fs::exists(dir / c.created));
        }
    }
}

// Compresses `source` with `options` in a fresh folder, returns the compressed file.
Bytes compress(const Bytes& source, const std::vector<std::string>& options = {}) {
    TempDir dir;
    writeFile(dir / "in", source);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"in", "out"});
    RunResult r = zem(args, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    return readFile(dir / "out");
}

Bytes decompress(const Bytes& coded, const std::vector<std::string>& options = {}) {
    TempDir dir;
    writeFile(dir / "in", coded);
    std::vector<std::string> args = {"/d"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"in", "out"});
    RunResult r = zem(args, dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    return readFile(dir / "out");
}

// The file layout and the stored settings are checked in memory (round_trip_test);
// the program adds its options and its own file writing, so it must write the
// library's file for the settings its options name, byte for byte.
TEST(ZemProgram, WritesTheLibrarysFileAndDecodesByTheStoredSettings) {
    const Bytes text = testinputs::textLike(5000);
    struct Case {
        std::vector<std::string> options;
        zem::Settings settings;
    };
    const Case cases[] = {{{"--one-stream"}, {}},
                          {{"/o9", "--one-stream", "/m7", "/s3"}, {9, 7, 3}}};
    Bytes coded;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options.size() << " options");
        coded = compress(text, c.options);
        zem::ZemRun run;
        Bytes expected;
        ASSERT_EQ(run.encode(text, c.settings, expected), zem::RunStatus::ok);
        EXPECT_EQ(coded, expected);
    }
    // Options given to a decoding run do not override the stored ones.
    EXPECT_EQ(decompress(coded, {"/o3", "/m2", "/s9"}), text);
}

// Compressing prints the information lines, progress lines, the last progress
// line with the final figures, a line feed and the report; with "/q" only the
// progress lines and the line feed. Decompressing reports the bytes consumed.
TEST(ZemProgram, ProgressAndReportLines) {
    TempDir dir;
    const std::size_t length = 152089;
    writeFile(dir / "notes.txt", testinputs::textLike(length));
    const std::string n = std::to_string(length);

    RunResult r = zem({"notes.txt"}, dir.path());
    ASSERT_EQ(r.exitStatus, 0);
    const std::string size = std::to_string(fs::file_size(dir / "notes.zem"));
    const std::string last = "\rInp=" + n + "/" + n + " Out=" + size + " M#\n";
    const std::string report = "You'd just wasted #.???s; #k of reserved memory left unused.\n_" +
                               size + " _#k/_#k #.???s\n";
    const std::string infoLines = compressLines("notes.txt", "notes.zem", 256, 1024, 5);
    ASSERT_EQ(r.output.substr(0, infoLines.size()), infoLines);
    EXPECT_TRUE(progressThen(r.output.substr(infoLines.size()), n, last + report)) << r.output;

    r = zem({"/q", "/d", "notes.zem", "copy"}, dir.path());
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(progressThen(r.output, n, last)) << r.output;
    EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "notes.txt"));

    r = zem({"/d", "notes.zem"}, dir.path());
    ASSERT_EQ(r.exitStatus, 0);
    const std::string decodeLines = mark + " Input file: \"notes.zem\"\n" + mark +
                                    "Output file: \"notes.unp\"\n" + mark + "Decoding...\n";
    ASSERT_EQ(r.output.substr(0, decodeLines.size()), decodeLines);
    EXPECT_TRUE(progressThen(r.output.substr(decodeLines.size()), n, last + report)) << r.output;
}

// The one-stream file of nothing is its length field; the framed file adds its
// head and end record.
TEST(ZemProgram, EmptySourceShowsZeroAndItsFileLength) {
    TempDir dir;
    writeFile(dir / "empty", Bytes{});
    RunResult bare = zem({"/q", "--one-stream", "empty"}, dir.path());
    EXPECT_EQ(bare.exitStatus, 0);
    EXPECT_TRUE(matches(bare.output, "\rInp=0/0 Out=4 M#\n")) << bare.output;
    RunResult framed = zem({"/q", "empty"}, dir.path());
    EXPECT_EQ(framed.exitStatus, 0);
    EXPECT_TRUE(matches(framed.output, "\rInp=0/0 Out=15 M#\n")) << framed.output;
}

// A damaged compressed file fails, and the destination it would have filled is gone.
TEST(ZemProgram, DamagedInputLeavesTheOldDestination) {
    const Bytes coded = compress(testinputs::textLike(20000));
    const Bytes cases[] = {
        {0x02, 0x00},             // shorter than the length field
        {0x01, 0x00, 0x00, 0x00}, // the first byte is missing
        {0x05, 0, 0, 0, 'a', 0x00, 0x00, 0xFF, 0x03, 0x05, 0, 0, 0, 0, 0}, // order 0 stored
        Bytes(coded.begin(), coded.begin() + coded.size() / 2),            // cut short
    };
    for (const Bytes& damaged : cases) {
        SCOPED_TRACE(damaged.size());
        TempDir dir;
        writeFile(dir / "x.zem", damaged);
        writeFile(dir / "x.unp", std::string("old content"));
        RunResult r = zem({"/q", "/d", "x.zem"}, dir.path());
        EXPECT_EQ(r.exitStatus, 1);
        // A progress line may come first; the message then starts a line of its own.
        const std::string message = "Compressed file is damaged.\n";
        EXPECT_TRUE(r.output == message ||
                    progressThen(r.output, "#", "\rInp=#/# Out=# M#\n" + message))
            << r.output;
        EXPECT_EQ(readFile(dir / "x.unp"), bytesOf("old content"));
        EXPECT_EQ(snapshot(dir.path()).size(), 2u); // no temporary beside them
    }
}

// A run takes address space for its text and its budget, not for the 4 GB its
// references span: under `ulimit -v 1048576` a 64 MB model compresses and
// decompresses, as one stream and as framed files (the default, 4 MB blocks, and
// two 1 MB blocks at once, each on a run of its own), while a 2047 MB budget cannot fit
// and fails with the memory message and no output.
TEST(ZemProgram, RunsWithinTheAddressSpaceItsBudgetNeeds) {
    if (testsupport::underAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the limit";
    constexpr std::uint64_t limit = std::uint64_t(1) << 30;
    TempDir dir;
    struct Case {
        std::vector<std::string> options;
        std::size_t length;
    };
    const Case cases[] = {
        {{"--one-stream"}, 300000}, {{}, 300000}, {{"/b4"}, 300000}, {{"/b1", "/t2"}, 1100000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options.size() << " options");
        const Bytes input = testinputs::textLike(c.length, 31);
        writeFile(dir / "in", input);
        std::vector<std::string> args = {"/q", "/o6", "/m64"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"in", "in.zem"});
        RunResult r = testsupport::runProgram(ZEM_PROGRAM, args, dir.path(), limit);
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        r = testsupport::runProgram(ZEM_PROGRAM, {"/q", "/d", "in.zem", "out"}, dir.path(), limit);
        ASSERT_EQ(r.exitStatus, 0) << r.output;
        EXPECT_EQ(readFile(dir / "out"), input);
    }
    const RunResult r =
        testsupport::runProgram(ZEM_PROGRAM, {"/q", "/m2047", "in", "big.zem"}, dir.path(), limit);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.output, "Not enough memory.\n");
    EXPECT_FALSE(fs::exists(dir / "big.zem"));
}

TEST(ZemProgram, FailedWriteIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    writeFile(dir / "a", std::string("abracadabra"));
    RunResult r = zem({"/q", "a", "/dev/full"}, dir.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.output, "Cannot write output file.\n");
    EXPECT_TRUE(fs::exists("/dev/full")); // a device is never removed
}

} // namespace
