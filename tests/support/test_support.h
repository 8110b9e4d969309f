// Shared helpers for tests: a scratch directory that cleans up after itself,
// running a real program and capturing what it prints, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh directory under the system temp folder, removed with its content.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

struct RunResult {
    int exitStatus = -1;         // the exit status as the shell sees it (0..255), -1 when killed
    std::string output;          // everything written to standard output
    std::string errors;          // everything written to standard error
    std::uint64_t peakBytes = 0; // the program's peak resident memory
};

// What a program reads on standard input: /dev/null by default; a named file;
// or bytes through a pipe, then zeros for as long as the program reads.
struct StandardInput {
    fs::path file;                  // when not empty, opened for reading
    std::vector<std::uint8_t> pipe; // otherwise these bytes through a pipe...
    bool endlessZeros = false;      // ...followed by zeros until the program stops reading
};

// Whether this build runs under AddressSanitizer, whose shadow memory alone
// exceeds any address-space limit a test could set (ulimit -v).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

// Runs `program` with `args` in `workDir`, standard input from /dev/null. A
// nonzero `addressSpaceLimit` caps the program's address space (RLIMIT_AS, what
// `ulimit -v` sets) at that many bytes.
RunResult runProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& workDir, std::uint64_t addressSpaceLimit = 0);
// The same with `input` on standard input.
RunResult runProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& workDir, const StandardInput& input,
                     std::uint64_t addressSpaceLimit = 0);

// Runs `body` in a child process and returns its exit code (-1 when it was
// killed) and its peak resident memory: what a call takes, measured apart from
// the test process.
struct ChildOutcome {
    int exitCode = -1;
    std::uint64_t peakBytes = 0;
};
ChildOutcome runInChild(const std::function<int()>& body);

// Path of a built program, e.g. program("zem").
fs::path program(const std::string& name);
#ifdef KIT_CORPUS_DIR
// The corpus runs exist only in a build configured with ZEMKIT_CORPUS_DIR, which
// passes the folder as KIT_CORPUS_DIR. The regular files of that folder, sorted by
// name; a run over them is parameterised by these paths.
std::vector<fs::path> corpusFiles();
// A test name for a corpus file: its file name with every character other than
// a letter or a digit turned into '_'.
std::string corpusTestName(const fs::path& file);
#endif

std::vector<std::uint8_t> readFile(const fs::path& path);
void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes);
void writeFile(const fs::path& path, const std::string& text);
std::vector<std::uint8_t> bytesOf(const std::string& text);

// The names in a folder, sorted: what a failed run must leave unchanged.
std::vector<std::string> folderEntries(const fs::path& folder);
// Whether a folder holds an output's temporary file (its name has ".tmp.").
bool holdsATemporary(const fs::path& folder);

} // namespace testsupport
