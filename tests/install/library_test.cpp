// The installed library as a program outside the tree uses it: this build is
// installed into a scratch prefix, then examples/roundtrip.c is built against
// it once with pkg-config and a C compiler alone, once as a CMake project with
// find_package(zemkit), and each build must round-trip a file. The C interface
// itself (settings, status codes, damaged input, streams, both kinds of file)
// is tested in tests/zem/run.
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace testsupport;

namespace {

class InstalledLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<TempDir>();
        RunResult r = runProgram(
            KIT_CMAKE_COMMAND, {"--install", KIT_BINARY_DIR, "--prefix", prefix_->path().string()},
            prefix_->path());
        installStatus_ = r.exitStatus;
        installErrors_ = r.errors;
    }
    static void TearDownTestSuite() { prefix_.reset(); }
    void SetUp() override { ASSERT_EQ(installStatus_, 0) << installErrors_; }

    // A file for the example to round-trip, beside the program it runs.
    static void expectRoundTrip(const fs::path& program, const TempDir& work) {
        writeFile(work / "sample.txt", testinputs::textLike(30000, 12));
        RunResult run = runProgram(program, {"sample.txt"}, work.path());
        EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
        EXPECT_NE(run.output.find("round trip exact"), std::string::npos) << run.output;
        EXPECT_LT(fs::file_size(work / "sample.txt.zem"), 30000u);
    }

    static std::unique_ptr<TempDir> prefix_;
    static int installStatus_;
    static std::string installErrors_;
};

std::unique_ptr<TempDir> InstalledLibrary::prefix_;
int InstalledLibrary::installStatus_ = -1;
std::string InstalledLibrary::installErrors_;

const std::string example = std::string(KIT_SOURCE_DIR) + "/examples/roundtrip.c";

TEST_F(InstalledLibrary, ACProgramBuildsWithPkgConfigAlone) {
    TempDir work;
    const std::string pkgconfig =
        "PKG_CONFIG_PATH='" + (prefix_->path() / KIT_INSTALL_LIBDIR / "pkgconfig").string() + "'";
    RunResult build = runProgram("/bin/sh",
                                 {"-c", pkgconfig + " cc '" + example + "' $(" + pkgconfig +
                                            " pkg-config --cflags --libs zem) -o roundtrip"},
                                 work.path());
    ASSERT_EQ(build.exitStatus, 0) << build.errors;
    expectRoundTrip(work / "roundtrip", work);
}

TEST_F(InstalledLibrary, ACMakeProjectFindsThePackage) {
    TempDir work;
    fs::create_directory(work / "project");
    writeFile(work / "project" / "CMakeLists.txt",
              std::string("cmake_minimum_required(VERSION 3.25)\n"
                          "project(outside C)\n"
                          "find_package(zemkit 0 REQUIRED)\n"
                          "add_executable(roundtrip \"") +
                  example +
                  "\")\n"
                  "target_link_libraries(roundtrip PRIVATE zemkit::zem)\n");
    RunResult configure = runProgram(
        KIT_CMAKE_COMMAND,
        {"-S", "project", "-B", "build", "-DCMAKE_PREFIX_PATH=" + prefix_->path().string()},
        work.path());
    ASSERT_EQ(configure.exitStatus, 0) << configure.output << configure.errors;
    RunResult build = runProgram(KIT_CMAKE_COMMAND, {"--build", "build"}, work.path());
    ASSERT_EQ(build.exitStatus, 0) << build.output << build.errors;
    expectRoundTrip(work / "build" / "roundtrip", work);
}

} // namespace
