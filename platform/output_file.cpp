// Temporary names are the destination plus ".tmp.<pid>.<n>", created with
// O_EXCL | O_NOFOLLOW: no two runs share one and a planted link is refused
// rather than followed. A result that takes its source's permissions is
// created 0600, so nobody else can read the content while it is written, and
// given the source's mode once it is complete.
//
// The list the signal handler reads is the one piece of process-wide state in
// the kit, because a handler receives nothing but the signal number. It holds
// fixed buffers, filled before an entry is marked armed, so the handler reads
// only complete names and calls nothing but unlink and _exit.
#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Outputs that may be in flight at once in one process (colrank writes two;
// threads of a library caller may write a few more).
constexpr int interruptSlots = 16;
constexpr std::size_t slotPathBytes = 4096;

enum SlotState : int { slotFree = 0, slotFilling = 1, slotArmed = 2 };

struct InterruptSlot {
    std::atomic<int> state{slotFree};
    char path[slotPathBytes];
};

InterruptSlot interruptList[interruptSlots];

// Claims a slot for `path`; -1 when all are taken or the name is too long,
// in which case an interrupt leaves that temporary behind (a failed run still
// removes it).
int armSlot(const std::string& path) {
    if (path.size() >= slotPathBytes) return -1;
    for (int i = 0; i < interruptSlots; ++i) {
        int expected = slotFree;
        if (!interruptList[i].state.compare_exchange_strong(expected, slotFilling)) continue;
        std::memcpy(interruptList[i].path, path.c_str(), path.size() + 1);
        interruptList[i].state.store(slotArmed, std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) interruptList[slot].state.store(slotFree, std::memory_order_release);
    slot = -1;
}

extern "C" void removeOutputsAndExit(int signal) {
    for (InterruptSlot& slot : interruptList) {
        if (slot.state.load(std::memory_order_acquire) == slotArmed) ::unlink(slot.path);
    }
    ::_exit(128 + signal);
}

int errnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// Makes the rename itself durable; a folder that cannot be synced (some file
// systems refuse) does not make the run fail, the content is already synced.
void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::optional<SourceAttributes> attributesOf(std::FILE* source) {
    struct stat info {};
    if (::fstat(::fileno(source), &info) != 0) return std::nullopt;
    SourceAttributes attributes;
    // Set-id and sticky bits are not carried over: a result is data, not a program.
    attributes.permissions = info.st_mode & 0777;
    attributes.accessed = info.st_atim;
    attributes.modified = info.st_mtim;
    return attributes;
}

OutputFile::~OutputFile() {
    discard();
}

int OutputFile::open(const std::string& destination, const SourceAttributes* source) {
    discard();
    destination_ = destination;
    source_.reset();
    if (source) source_ = *source;
    inPlace_ = false;
    finished_ = false;

    struct stat existing {};
    // A device, pipe or terminal is written to; a folder in the way is left to
    // the rename, which refuses it once the result is complete.
    if (::stat(destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISDIR(existing.st_mode)) {
        const int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return errnoOr(EIO);
        stream_ = ::fdopen(fd, "wb");
        if (!stream_) {
            const int error = errnoOr(ENOMEM);
            ::close(fd);
            return error;
        }
        inPlace_ = true;
        return 0;
    }

    const std::string stem = destination + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        // The slot is armed before the file exists, so no moment is left in
        // which an interrupt could leave the temporary behind.
        interruptSlot_ = armSlot(candidate);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   source_ ? 0600 : 0666);
        if (fd < 0) {
            const int error = errnoOr(EIO);
            releaseSlot(interruptSlot_);
            if (error == EEXIST) continue;
            return error;
        }
        temporaryName_ = candidate;
        stream_ = ::fdopen(fd, "wb");
        if (!stream_) {
            const int error = errnoOr(ENOMEM);
            ::close(fd);
            discard();
            return error;
        }
        return 0;
    }
    return EEXIST;
}

int OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (!stream_) return EBADF;
    if (bytes.empty()) return 0;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) return errnoOr(EIO);
    return 0;
}

int OutputFile::finish() {
    if (!stream_) return EBADF;
    errno = 0;
    int error = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) error = errnoOr(EIO);
    const int fd = ::fileno(stream_);
    if (!error && !inPlace_) {
        // The times are set after the last write, which would otherwise move them again.
        if (source_) {
            const timespec times[2] = {source_->accessed, source_->modified};
            if (::fchmod(fd, source_->permissions) != 0 || ::futimens(fd, times) != 0)
                error = errnoOr(EIO);
        }
        if (!error && ::fsync(fd) != 0) error = errnoOr(EIO);
    }
    if (std::fclose(stream_) != 0 && !error) error = errnoOr(EIO);
    stream_ = nullptr;
    finished_ = error == 0;
    return error;
}

int OutputFile::commit() {
    if (stream_ || !finished_) return EBADF;
    if (inPlace_) return 0;
    if (temporaryName_.empty()) return EBADF;
    if (std::rename(temporaryName_.c_str(), destination_.c_str()) != 0) return errnoOr(EIO);
    temporaryName_.clear();
    releaseSlot(interruptSlot_);
    syncFolderOf(destination_);
    return 0;
}

namespace {

// What stood at a pair's first destination, kept under a second name beside it
// until the pair is settled: a hard link, so the name keeps its old content until
// the rename replaces it; where the file system has no hard links, the file itself
// is moved aside (the name is then empty until the new result takes it).
struct KeptOriginal {
    std::string name; // empty when nothing stood there
    bool movedAside = false;
};

KeptOriginal keepOriginal(const std::string& path, int& error) {
    error = 0;
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) != 0 || S_ISDIR(existing.st_mode)) return {};
    const std::string stem = path + ".old." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt);
        if (::link(path.c_str(), candidate.c_str()) == 0) return {candidate, false};
        if (errno == EEXIST) continue;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return {candidate, true};
        if (errno == EEXIST) continue;
        error = errnoOr(EIO);
        return {};
    }
    error = EEXIST;
    return {};
}

// The signals that end a run through the output handler. SIGQUIT is one of them:
// by default it would end the process with a core dump and the temporary left.
constexpr int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the interrupts the output handler serves for as long as it lives.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : interruptSignals) sigaddset(&interrupts, signal);
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t previous_{};
};

} // namespace

int commitPair(OutputFile& first, OutputFile& second, const OutputFile** failed) {
    // An interrupt between the two renames would leave a new first result beside
    // an old second one; held back, it ends the run once the pair is settled.
    InterruptsHeld held;
    const std::string& firstPlace = first.destination();
    int error = 0;
    KeptOriginal kept;
    if (!first.writesInPlace()) kept = keepOriginal(firstPlace, error);
    // Puts the original back; should even that fail, it stays under its second
    // name rather than be lost.
    auto putBack = [&] {
        if (std::rename(kept.name.c_str(), firstPlace.c_str()) == 0) syncFolderOf(firstPlace);
    };
    if (error != 0) {
        *failed = &first;
        return error;
    }
    if ((error = first.commit()) != 0) {
        *failed = &first;
        if (kept.movedAside)
            putBack();
        else if (!kept.name.empty())
            ::unlink(kept.name.c_str());
        return error;
    }
    if ((error = second.commit()) != 0) {
        *failed = &second;
        if (!kept.name.empty())
            putBack();
        else if (!first.writesInPlace())
            ::unlink(firstPlace.c_str());
        return error;
    }
    if (!kept.name.empty()) ::unlink(kept.name.c_str());
    return 0;
}

void OutputFile::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temporaryName_.empty()) {
        ::unlink(temporaryName_.c_str());
        temporaryName_.clear();
    }
    releaseSlot(interruptSlot_);
    finished_ = false;
}

void removeOutputsOnInterrupt() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = removeOutputsAndExit;
        sigemptyset(&action.sa_mask);
        // One handler at a time: a second signal waits until the first has exited.
        for (int signal : interruptSignals) sigaddset(&action.sa_mask, signal);
        for (int signal : interruptSignals) {
            struct sigaction previous {};
            // A signal the caller's shell ignores (nohup, a background job) stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signal, &action, nullptr);
        }
        // A write past the file size limit (ulimit -f) then fails with EFBIG, an
        // ordinary write failure that removes the temporary, instead of killing
        // the process with the temporary left behind.
        ::signal(SIGXFSZ, SIG_IGN);
    });
}

} // namespace platform
