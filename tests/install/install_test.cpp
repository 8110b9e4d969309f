// `cmake --install` of this build into a scratch prefix: the programs (frqview
// too, when libpng was found) run from the prefix, and each has a manual page
// that renders without warnings; the library builds into a program outside the
// tree both ways a user would build one.
#include "kit_version.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <sstream>

using namespace testsupport;

namespace {

// frqview and zemcost are part of a build that found libpng.
const std::vector<std::string> programs = {"zem", "morvane", "bigrum", "colrank",
#if KIT_HAS_FRQVIEW
                                           "frqview", "zemcost"
#endif
};

// The install runs once for the whole suite, and every test reads the same scratch prefix.
class InstallTest : public ::testing::Test {
  protected:
    // The status and errors are kept rather than asserted here. Each test's SetUp then fails with
    // the install's own error text, instead of running against a partial prefix.
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<TempDir>();
        RunResult r = runProgram(
            KIT_CMAKE_COMMAND, {"--install", KIT_BINARY_DIR, "--prefix", prefix_->path().string()},
            prefix_->path());
        installStatus_ = r.exitStatus;
        installErrors_ = r.errors;
    }
    // Releasing the TempDir ends the prefix's life only after every test of the suite has run.
    static void TearDownTestSuite() { prefix_.reset(); }

    void SetUp() override { ASSERT_EQ(installStatus_, 0) << installErrors_; }

    // The path is built from the prefix and the configured binary directory, where `cmake
    // --install` puts the programs.
    static fs::path bin(const std::string& name) {
        return prefix_->path() / KIT_INSTALL_BINDIR / name;
    }
    // Section-1 pages are checked as man1/<name>.1, for example man1/zem.1.
    static fs::path page(const std::string& name) {
        return prefix_->path() / KIT_INSTALL_MANDIR / "man1" / (name + ".1");
    }

    static std::unique_ptr<TempDir> prefix_;
    static int installStatus_;
    static std::string installErrors_;
};

std::unique_ptr<TempDir> InstallTest::prefix_;
// Starting at -1 makes SetUp fail if the suite setup never stored a real status.
int InstallTest::installStatus_ = -1;
std::string InstallTest::installErrors_;

// The text has 200 lines and only 17 distinct numbers (0 to 16), so it repeats heavily. The zem
// test relies on that when it expects a ratio better than 4:1.
std::string sampleText() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "abracadabra, line " + std::to_string(i % 17) + "\n";
    return text;
}

// Reads a little-endian 32-bit word. The top byte is cast first because a uint8_t promotes to int,
// and 0xFF << 24 would not fit a signed int.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

TEST_F(InstallTest, EveryProgramAndPageIsInPlace) {
    for (const std::string& name : programs) {
        EXPECT_TRUE(fs::is_regular_file(bin(name))) << bin(name);
        EXPECT_TRUE(fs::is_regular_file(page(name))) << page(name);
    }
}

TEST_F(InstallTest, ZemRoundTripFromThePrefix) {
    TempDir work;
    writeFile(work / "in.txt", sampleText());
    // Programs run with the work directory as their working directory, so the relative names land
    // there.
    RunResult packed = runProgram(bin("zem"), {"-q", "in.txt", "in.zem"}, work.path());
    ASSERT_EQ(packed.exitStatus, 0) << packed.output;
    RunResult unpacked = runProgram(bin("zem"), {"-q", "-d", "in.zem", "out.txt"}, work.path());
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.output;
    EXPECT_EQ(readFile(work / "out.txt"), bytesOf(sampleText()));
    // Expects the packed file to be under a quarter of the input's size.
    EXPECT_LT(fs::file_size(work / "in.zem"), sampleText().size() / 4);
}

TEST_F(InstallTest, MorvaneRoundTripFromThePrefix) {
    TempDir work;
    writeFile(work / "in.txt", sampleText());
    // Only the input name is passed; the test then expects morvane to write morvane.ari and, when
    // decoding, morvane.unp in the working directory.
    ASSERT_EQ(runProgram(bin("morvane"), {"e", "in.txt"}, work.path()).exitStatus, 0);
    ASSERT_EQ(runProgram(bin("morvane"), {"d", "morvane.ari"}, work.path()).exitStatus, 0);
    EXPECT_EQ(readFile(work / "morvane.unp"), bytesOf(sampleText()));
    EXPECT_LT(fs::file_size(work / "morvane.ari"), sampleText().size());
}

TEST_F(InstallTest, BigrumThenColrankFromThePrefix) {
    TempDir work;
    writeFile(work / "in.txt", sampleText());
    RunResult counted = runProgram(bin("bigrum"), {"in.txt"}, work.path());
    ASSERT_EQ(counted.exitStatus, 0) << counted.errors;
    std::vector<std::uint8_t> matrix = readFile(work / "bigrum.frq");
    // An 8-byte header followed by one 4-byte count for each of the 65536 byte pairs.
    ASSERT_EQ(matrix.size(), 8u + 4u * 65536u);
    // "abracadabra" holds "ab" twice, and each of the 200 lines holds it once.
    EXPECT_EQ(wordAt(matrix, 8 + 4 * ('a' * 256 + 'b')), 400u);

    // colrank is run on bigrum's output file. It is expected to write colrank.ord with 256 words,
    // and colrank.frq with the same size as the matrix.
    RunResult ranked = runProgram(bin("colrank"), {"bigrum.frq"}, work.path());
    ASSERT_EQ(ranked.exitStatus, 0) << ranked.errors;
    std::vector<std::uint8_t> order = readFile(work / "colrank.ord");
    ASSERT_EQ(order.size(), 4u * 256u);
    std::vector<std::uint32_t> indices;
    for (std::size_t k = 0; k < order.size(); k += 4) indices.push_back(wordAt(order, k));
    // Sorting the indices and comparing them with 0..255 shows the order is a permutation: each
    // column appears exactly once.
    std::sort(indices.begin(), indices.end());
    std::vector<std::uint32_t> all(256);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(indices, all);
    EXPECT_EQ(fs::file_size(work / "colrank.frq"), matrix.size());
}

// Each program answers --version alone with its name and the kit's one version,
// before any banner, and without touching a file.
TEST_F(InstallTest, EveryProgramNamesItsVersion) {
    // A fresh empty directory for each program lets is_empty show that --version wrote no file.
    for (const std::string& name : programs) {
        TempDir work;
        RunResult r = runProgram(bin(name), {"--version"}, work.path());
        EXPECT_EQ(r.exitStatus, 0) << name;
        // `" " ZEMKIT_VERSION "\n"` joins into one literal at compile time, so ZEMKIT_VERSION has
        // to be a string literal.
        EXPECT_EQ(r.output, name + " " ZEMKIT_VERSION "\n");
        EXPECT_EQ(r.errors, "") << name;
        EXPECT_TRUE(fs::is_empty(work.path())) << name;
    }
}

TEST_F(InstallTest, ManualPagesRenderWithoutWarnings) {
    // An empty KIT_GROFF stands for groff not being found, and the test is skipped.
    if (std::string(KIT_GROFF).empty()) GTEST_SKIP() << "groff not found";
    for (const std::string& name : programs) {
        // -ww turns on all warnings, so any warning shows in errors. The grotty flags -c, -b, -o
        // and -u give plain text, so headings can be matched as bare lines.
        RunResult r = runProgram(
            KIT_GROFF, {"-ww", "-man", "-Tutf8", "-P-cbou", page(name).string()}, prefix_->path());
        EXPECT_EQ(r.exitStatus, 0) << name;
        EXPECT_EQ(r.errors, "") << name;
        // Each heading must stand alone between two newlines, as a section heading renders.
        for (const char* section :
             {"NAME", "SYNOPSIS", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(r.output.find(std::string("\n") + section + "\n"), std::string::npos)
                << name << " lacks " << section;
        // The program's name followed by a space must begin a line indented by seven spaces.
        EXPECT_NE(r.output.find(std::string("\n       ") + name + " "), std::string::npos)
            << name << " does not name itself";
    }
}

TEST_F(InstallTest, ManReadsEveryInstalledPage) {
    if (std::string(KIT_MAN).empty()) GTEST_SKIP() << "man not found";
    for (const std::string& name : programs) {
        // -l reads the named file instead of searching the manual path, and -P cat stops a pager
        // from waiting. --warnings lets man's formatter warnings reach errors.
        RunResult r = runProgram(KIT_MAN, {"--warnings", "-l", "-P", "cat", page(name).string()},
                                 prefix_->path());
        EXPECT_EQ(r.exitStatus, 0) << name;
        EXPECT_EQ(r.errors, "") << name;
        EXPECT_NE(r.output.find("EXIT STATUS"), std::string::npos) << name;
    }
}

// zem(3) renders as the programs' pages do, in the sections of a library page,
// and names every function the library exports.
TEST_F(InstallTest, TheLibraryPageCoversEveryFunction) {
    // The library page is in section 3, unlike the programs' pages.
    const fs::path libraryPage = prefix_->path() / KIT_INSTALL_MANDIR / "man3" / "zem.3";
    ASSERT_TRUE(fs::is_regular_file(libraryPage)) << libraryPage;
    // The page's existence is asserted before the groff skip, so a missing page fails even where
    // groff is absent.
    if (std::string(KIT_GROFF).empty()) GTEST_SKIP() << "groff not found";
    RunResult r = runProgram(KIT_GROFF, {"-ww", "-man", "-Tutf8", "-P-cbou", libraryPage.string()},
                             prefix_->path());
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.errors, "");
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "RETURN VALUE", "VERSIONS", "EXAMPLES"})
        EXPECT_NE(r.output.find(std::string("\n") + section + "\n"), std::string::npos)
            << "zem(3) lacks " << section;
    // Only lines containing "@@" count. The text before the "@@" is taken as the function name, so
    // "name@@TAG" yields "name".
    const std::string list = std::string(KIT_SOURCE_DIR) + "/zem/run/exported_symbols.txt";
    const std::vector<std::uint8_t> bytes = readFile(list);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    int functions = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("@@");
        if (at == std::string::npos) continue;
        const std::string name = line.substr(0, at);
        ++functions;
        // The search covers the whole rendered page for "name(", not just the SYNOPSIS section.
        EXPECT_NE(r.output.find(name + "("), std::string::npos) << name << " not in SYNOPSIS";
    }
    // Stops an empty or unreadable list from passing with nothing checked.
    EXPECT_GT(functions, 0) << list;
    if (!std::string(KIT_MAN).empty()) {
        RunResult m = runProgram(KIT_MAN, {"--warnings", "-l", "-P", "cat", libraryPage.string()},
                                 prefix_->path());
        EXPECT_EQ(m.exitStatus, 0);
        EXPECT_EQ(m.errors, "");
    }
}

// The installed library as a program outside the tree uses it:
// examples/roundtrip.c built once with pkg-config and a C compiler alone, once
// as a CMake project with find_package(zemkit); each build must round-trip a
// file. The C interface itself is tested in tests/zem/run.
void expectRoundTrip(const fs::path& program, const TempDir& work) {
    // 30000 bytes of generated text. The packed file must come out smaller than that.
    writeFile(work / "sample.txt", testinputs::textLike(30000, 12));
    RunResult run = runProgram(program, {"sample.txt"}, work.path());
    EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
    // Success is judged by the example's printed "round trip exact" as well as by its exit status.
    EXPECT_NE(run.output.find("round trip exact"), std::string::npos) << run.output;
    EXPECT_LT(fs::file_size(work / "sample.txt.zem"), 30000u);
}

const std::string example = std::string(KIT_SOURCE_DIR) + "/examples/roundtrip.c";

TEST_F(InstallTest, ACProgramBuildsWithPkgConfigAlone) {
    TempDir work;
    // The assignment is put before both cc and pkg-config, because a prefix assignment reaches
    // only the one command it precedes. Inside $(...), pkg-config would not see the outer one. The
    // single quotes keep a prefix with spaces as one word.
    const std::string pkgconfig =
        "PKG_CONFIG_PATH='" + (prefix_->path() / KIT_INSTALL_LIBDIR / "pkgconfig").string() + "'";
    RunResult build =
        runProgram("/bin/sh",
                   {"-c", pkgconfig + " cc " KIT_EXAMPLE_FLAGS " '" + example + "' $(" + pkgconfig +
                              " pkg-config --cflags --libs zem) -o roundtrip"},
                   work.path());
    ASSERT_EQ(build.exitStatus, 0) << build.errors;
    expectRoundTrip(work / "roundtrip", work);
}

TEST_F(InstallTest, ACMakeProjectFindsThePackage) {
    TempDir work;
    fs::create_directory(work / "project");
    // The project is written into work/project. find_package asks for version 0 or compatible, and
    // finds the package through the CMAKE_PREFIX_PATH given at configure time.
    writeFile(work / "project" / "CMakeLists.txt",
              std::string("cmake_minimum_required(VERSION 3.25)\n"
                          "project(outside C)\n"
                          "find_package(zemkit 0 REQUIRED)\n"
                          "add_executable(roundtrip \"") +
                  example +
                  "\")\n"
                  "target_link_libraries(roundtrip PRIVATE zemkit::zem)\n");
    RunResult configure = runProgram(KIT_CMAKE_COMMAND,
                                     {"-S", "project", "-B", "build",
                                      "-DCMAKE_PREFIX_PATH=" + prefix_->path().string(),
                                      "-DCMAKE_C_FLAGS=" KIT_EXAMPLE_FLAGS},
                                     work.path());
    ASSERT_EQ(configure.exitStatus, 0) << configure.output << configure.errors;
    RunResult build = runProgram(KIT_CMAKE_COMMAND, {"--build", "build"}, work.path());
    ASSERT_EQ(build.exitStatus, 0) << build.output << build.errors;
    expectRoundTrip(work / "build" / "roundtrip", work);
}

} // namespace
