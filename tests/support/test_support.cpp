// Process running with fork/exec and pipes drained by poll, so a program that
// prints a lot on both streams never blocks the test.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Names come from random_device. create_directory returns false when the name already exists, so
// up to 100 names are tried before giving up.
TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("kit-test-" + std::to_string(rd()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing. A directory that cannot be
    // removed is left behind.
    fs::remove_all(path_, ec);
}

RunResult runProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& workDir, std::uint64_t addressSpaceLimit) {
    // A file path makes the other overload open that file instead of using a pipe.
    return runProgram(program, args, workDir, StandardInput{"/dev/null"}, addressSpaceLimit);
}

RunResult runProgram(const fs::path& program, const std::vector<std::string>& args,
                     const fs::path& workDir, const StandardInput& input,
                     std::uint64_t addressSpaceLimit) {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    // A StandardInput with an empty file, a default one included, is piped: its bytes, then zeros
    // if asked for, then end of file.
    const bool piped = input.file.empty();
    if (piped && pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
    // The feeder learns that the program stopped reading from a failed write,
    // not from a signal that would end the test.
    if (piped) signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // An ignored disposition survives exec, so the program gets the default back and ends on a
        // closed pipe as it would from a shell.
        signal(SIGPIPE, SIG_DFL);
        // In the child, exit 126 marks a failed setup (input, folder or limit) and 127 a failed
        // execv, both before the program runs.
        const int in = piped ? inPipe[0] : open(input.file.c_str(), O_RDONLY);
        if (in < 0) _exit(126);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (piped) close(inPipe[1]);
        if (chdir(workDir.c_str()) != 0) _exit(126);
        if (addressSpaceLimit != 0) {
            // Soft and hard limits are both set, so the program cannot raise its own cap.
            const rlimit limit{addressSpaceLimit, addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        std::string name = program.string();
        argv.push_back(name.data());
        // execv takes non-const char*, so the arguments are copied into strings that argv can
        // point into.
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(name.c_str(), argv.data());
        _exit(127);
    }
    // Without closing the parent's write ends, read would never return 0 and the capture loop
    // would never end.
    close(outPipe[1]);
    close(errPipe[1]);
    std::thread feeder;
    if (piped) {
        // With the parent's read end closed, the feeder's write fails once the program has closed
        // its standard input.
        close(inPipe[0]);
        feeder = std::thread([fd = inPipe[1], &input] {
            auto writeAll = [fd](const std::uint8_t* p, std::size_t n) {
                while (n > 0) {
                    const ssize_t put = write(fd, p, n);
                    if (put <= 0) return false;
                    p += put;
                    n -= std::size_t(put);
                }
                return true;
            };
            // writeAll stops on a failed or zero-length write. With SIGPIPE ignored, this is how
            // the feeder learns the program stopped reading.
            bool open = writeAll(input.pipe.data(), input.pipe.size());
            const std::vector<std::uint8_t> zeros(1 << 16);
            while (open && input.endlessZeros) open = writeAll(zeros.data(), zeros.size());
            // Closing the pipe gives the program end of file after the bytes when no endless zeros
            // follow.
            close(fd);
        });
    }
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    while (open > 0) {
        // The timeout is infinite, so the loop ends only when both streams reach end of file or an
        // error, or poll itself fails.
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // poll ignores a negative fd, so a closed stream drops out while the other is still
            // drained.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                // A read of zero or an error ends that stream.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    // Waits only after both streams have closed. wait4 also yields the child's peak memory.
    wait4(pid, &status, 0, &usage);
    if (feeder.joinable()) feeder.join();
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // ru_maxrss is taken as kilobytes, the unit Linux reports.
    result.peakBytes = std::uint64_t(usage.ru_maxrss) * 1024;
    return result;
}

ChildOutcome runInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // _exit keeps the child from running the test process's exit handlers. Only the low 8 bits of
    // body's result survive, so a body returning 256 reports 0.
    if (pid == 0) _exit(body());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::uint64_t(usage.ru_maxrss) * 1024};
}

fs::path program(const std::string& name) {
    return fs::path(KIT_BINARY_DIR) / name;
}

#ifdef KIT_CORPUS_DIR
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code overload turns a missing folder into an empty list, and sorting gives a
    // stable test order.
    for (const auto& entry : fs::directory_iterator(KIT_CORPUS_DIR, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string corpusTestName(const fs::path& file) {
    std::string name = file.filename().string();
    // The unsigned char cast keeps isalnum defined for bytes above 127. "a-b.txt" becomes
    // "a_b_txt".
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}
#endif

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // istreambuf_iterator reads every byte, whitespace included.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Checked once, after the write. A failed open leaves the stream failed and the write then
    // does nothing, so a failed open and a failed write both end here.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFile(const fs::path& path, const std::string& text) {
    writeFile(path, bytesOf(text));
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    // Throws when the folder cannot be read. Sorting makes the list independent of directory
    // order.
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool holdsATemporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    return false;
}

} // namespace testsupport
