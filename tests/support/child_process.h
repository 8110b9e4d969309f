// A program started in the background, for tests that act on a run while it
// is under way: wait until it has created a file, send it a signal, collect
// how it ended. Output goes to /dev/null; the tests look at the folder. A test
// that needs permissions to bind can start the program as the unprivileged
// user `nobody` when it runs as the superuser, whom permissions do not bind.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const std::filesystem::path& workDir, bool unprivileged = false) {
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            // The test runner may ignore or block these; the program must see them as a shell
            // would.
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
                _exit(125);
            if (chdir(workDir.c_str()) != 0) _exit(126);
            std::string name = program.string();
            std::vector<std::string> copies = args;
            std::vector<char*> argv{name.data()};
            for (auto& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(name.c_str(), argv.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Polls `ready` every millisecond for up to `limit`; false when it never held
    // or the child ended first.
    bool waitUntil(const std::function<bool()>& ready,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ready()) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void signal(int signal) const { kill(pid_, signal); }

    // The raw wait status once the child has ended.
    int wait() {
        if (!reaped_) {
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        return status_;
    }

    static constexpr uid_t nobody = 65534;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Starts `program` in `folder`, waits until its output's temporary stands
// there (created before the coding starts), sends `signal` and returns the raw
// wait status; -1 when no temporary ever appeared.
inline int interruptWhileWriting(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& folder, int signal) {
    ChildProcess child(program, args, folder);
    if (!child.waitUntil([&] { return holdsATemporary(folder); })) return -1;
    child.signal(signal);
    return child.wait();
}

// Runs `program` in `folder` as an ordinary user for whom `folder` and the
// files named in `readable` may be read and `locked` (a subfolder) may be read
// but not written, then gives `locked` back to its owner. Returns the raw wait
// status; an exit status of 125 to 127 means the ordinary user could not reach
// the program or the folder (a build inside a folder only its owner may enter)
// and nothing was tried.
inline int runBesideALockedFolder(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& folder,
                                  const std::filesystem::path& locked,
                                  const std::vector<std::filesystem::path>& readable) {
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const fs::path& file : readable)
        fs::permissions(file, fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    ChildProcess run(program, args, folder, true);
    const int status = run.wait();
    fs::permissions(locked, fs::perms::owner_all);
    return status;
}

inline bool neverStarted(int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) >= 125 && WEXITSTATUS(status) <= 127;
}

} // namespace testsupport
