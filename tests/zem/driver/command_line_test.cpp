// Option parsing: every rule of the command line as one table of arguments and
// the outcome they must give, written as a short summary for readability.
#include "zem/driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zem/driver/messages.h"

namespace {

using zem::cli::ParseOutcome;

// "help", "version", "fail[+banner] <message>" or "run d o m s v [t b c] <source> [<destination>]".
std::string summary(const zem::cli::ParseResult& r) {
    if (r.outcome == ParseOutcome::help) {
        if (r.message == zem::cli::versionLine) return "version";
        return r.message == zem::cli::usage ? "help" : "help?";
    }
    if (r.outcome == ParseOutcome::failure) {
        std::string m = r.message == zem::cli::usage ? "usage" : std::string(r.message);
        return std::string("fail") + (r.bannerFirst ? "+banner " : " ") + m;
    }
    const auto& s = r.commandLine.settings;
    std::string text = "run d" + std::to_string(s.decodeMode) + " o" +
                       std::to_string(s.levelLimit) + " m" + std::to_string(s.blockBudget) + " s" +
                       std::to_string(s.sseDepth) + " v" + std::to_string(s.verbose);
    // The framed options and "/c" show only when given.
    if (s.threads >= 0) text += " t" + std::to_string(s.threads);
    if (s.blockMegabytes > 0) text += " b" + std::to_string(s.blockMegabytes);
    if (s.toStandardOutput) text += " c";
    if (s.oneStream) text += " one-stream";
    text += " " + r.commandLine.source;
    if (r.commandLine.destination) text += " " + *r.commandLine.destination;
    return text;
}

struct Case {
    std::vector<std::string> args;
    std::string expected;
};

const Case cases[] = {
    // No source: the usage text, behind the banner unless "/q" came first.
    {{}, "fail+banner usage"},
    {{"/q"}, "fail usage"},
    {{"--"}, "fail+banner usage"},
    {{"/o5"}, "fail+banner usage"},
    // Defaults, and arguments after the source are never options.
    {{"a"}, "run d0 o257 m1024 s5 v1 a"},
    {{"a.txt", "/d"}, "run d0 o257 m1024 s5 v1 a.txt /d"},
    // A third name (what "zem *.txt" gives) is refused rather than overwriting b.
    {{"a", "b", "c"}, "fail+banner usage"},
    {{"/q", "a", "b", "/d"}, "fail usage"},
    {{"a", "--help"}, "run d0 o257 m1024 s5 v1 a --help"},
    // Letters: any case, anything behind "/d" and "/q" ignored.
    {{"/O7", "a"}, "run d0 o7 m1024 s5 v1 a"},
    {{"/d1", "a"}, "run d1 o257 m1024 s5 v1 a"},
    {{"/dx", "/D", "a"}, "run d1 o257 m1024 s5 v1 a"},
    {{"/quiet", "a"}, "run d0 o257 m1024 s5 v0 a"},
    {{"/x", "a"}, "fail+banner Invalid option.\n"},
    {{"/", "a"}, "fail+banner Invalid option.\n"},
    // "-" alone is standard input or output, never an option.
    {{"-", "a"}, "run d0 o257 m1024 s5 v1 - a"},
    {{"/d", "-"}, "run d1 o257 m1024 s5 v1 -"},
    {{"/c", "a"}, "run d0 o257 m1024 s5 v1 c a"},
    {{"--verbose", "a"}, "fail+banner Invalid option.\n"},
    // "/q" keeps the banner away only from failures found after it.
    {{"/x", "/q", "a"}, "fail+banner Invalid option.\n"},
    {{"/q", "/x", "a"}, "fail Invalid option.\n"},
    {{"/q", "/o9999", "a"}, "fail Invalid order setting.\n"},
    // Ranges, ends included.
    {{"/o", "a"}, "run d0 o0 m1024 s5 v1 a"},
    {{"/o2048", "a"}, "run d0 o2048 m1024 s5 v1 a"},
    {{"/o2049", "a"}, "fail+banner Invalid order setting.\n"},
    {{"/o-1", "a"}, "fail+banner Invalid order setting.\n"},
    {{"/m", "a"}, "fail+banner Invalid dictionary size setting.\n"},
    {{"/m0", "a"}, "fail+banner Invalid dictionary size setting.\n"},
    {{"/m1", "a"}, "run d0 o257 m1 s5 v1 a"},
    {{"/m2047", "a"}, "run d0 o257 m2047 s5 v1 a"},
    {{"/m2048", "a"}, "fail+banner Invalid dictionary size setting.\n"},
    {{"/s0", "a"}, "run d0 o257 m1024 s0 v1 a"},
    {{"/s255", "a"}, "run d0 o257 m1024 s255 v1 a"},
    {{"/s256", "a"}, "fail+banner Invalid SSE depth setting."},
    {{"/t0", "a"}, "run d0 o257 m1024 s5 v1 t0 a"},
    {{"/T256", "a"}, "run d0 o257 m1024 s5 v1 t256 a"},
    {{"/t257", "a"}, "fail+banner Invalid thread count.\n"},
    {{"/t-1", "a"}, "fail+banner Invalid thread count.\n"},
    {{"/b", "a"}, "fail+banner Invalid block size setting.\n"},
    {{"/b1", "a"}, "run d0 o257 m1024 s5 v1 b1 a"},
    {{"-B2047", "/t2", "a"}, "run d0 o257 m1024 s5 v1 t2 b2047 a"},
    {{"/b2048", "a"}, "fail+banner Invalid block size setting.\n"},
    // The bare one-stream file, and framing asked for again after it, in order.
    {{"--one-stream", "a"}, "run d0 o257 m1024 s5 v1 one-stream a"},
    {{"/t2", "/b4", "--one-stream", "a"}, "run d0 o257 m1024 s5 v1 one-stream a"},
    {{"--one-stream", "/b4", "a"}, "run d0 o257 m1024 s5 v1 b4 a"},
    {{"--one-stream", "/t2", "a"}, "run d0 o257 m1024 s5 v1 t2 a"},
    {{"a", "--one-stream"}, "run d0 o257 m1024 s5 v1 a --one-stream"},
    {{"--one-streams", "a"}, "fail+banner Invalid option.\n"},
    // Numbers as atoi reads them, but never wrapped into range.
    {{"/o 12", "a"}, "run d0 o12 m1024 s5 v1 a"},
    {{"/o+12x", "a"}, "run d0 o12 m1024 s5 v1 a"},
    {{"/o4294967297", "a"}, "fail+banner Invalid order setting.\n"},
    {{"/s-4294967296", "a"}, "fail+banner Invalid SSE depth setting."},
    {{"/m99999999999999999999999", "a"}, "fail+banner Invalid dictionary size setting.\n"},
    // Later options override earlier ones.
    {{"/o5", "/o7", "/m9", "a"}, "run d0 o7 m9 s5 v1 a"},
    // "-" works as "/"; absolute paths and "--" for paths that look like options.
    {{"-d", "-o8", "-q", "x.zem"}, "run d1 o8 m1024 s5 v0 x.zem"},
    {{"/home/me/notes.txt"}, "run d0 o257 m1024 s5 v1 /home/me/notes.txt"},
    {{"/d", "/home/me/x.zem", "/tmp/x"}, "run d1 o257 m1024 s5 v1 /home/me/x.zem /tmp/x"},
    {{"--", "/notes.txt"}, "run d0 o257 m1024 s5 v1 /notes.txt"},
    {{"-q", "--", "-d", "/o"}, "run d0 o257 m1024 s5 v0 -d /o"},
    // Help, only where an option may stand.
    {{"-h"}, "help"},
    {{"--help"}, "help"},
    {{"/o5", "-h", "a"}, "help"},
    {{"/x", "-h"}, "fail+banner Invalid option.\n"},
    // The version line, likewise only where an option may stand.
    {{"--version"}, "version"},
    {{"/q", "--version", "a"}, "version"},
    {{"a", "--version"}, "run d0 o257 m1024 s5 v1 a --version"},
    {{"--", "--version"}, "run d0 o257 m1024 s5 v1 --version"},
    {{"-version", "a"}, "fail+banner Invalid option.\n"},
};

TEST(CommandLine, ParsesEveryCase) {
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(summary(zem::cli::parseCommandLine(c.args)), c.expected) << joined;
    }
}

} // namespace

TEST(CommandLine, WritesTheFramedFileUnlessOneStreamIsAskedAndFits) {
    zem::cli::RunSettings plain;
    zem::cli::RunSettings oneStream;
    oneStream.oneStream = true;
    const std::uint64_t limit = std::uint64_t{1} << 31;
    EXPECT_TRUE(zem::cli::writesFramed(plain, 0));
    EXPECT_TRUE(zem::cli::writesFramed(plain, 10));
    EXPECT_TRUE(zem::cli::writesFramed(plain, std::nullopt));
    EXPECT_FALSE(zem::cli::writesFramed(oneStream, 0));
    EXPECT_FALSE(zem::cli::writesFramed(oneStream, limit - 1));
    EXPECT_FALSE(zem::cli::writesFramed(oneStream, std::nullopt)); // a pipe, read whole
    EXPECT_TRUE(zem::cli::writesFramed(oneStream, limit));         // too long for one stream
}
