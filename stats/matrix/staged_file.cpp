// Temporary names are the final name plus ".tmp.<pid>.<n>", created with
// O_EXCL so that two runs in one directory never share one, and with mode 0666
// so that the umask gives the result the permissions a plain create would.
#include "stats/matrix/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace stats {

StagedFile::~StagedFile() {
    discard();
}

Fault StagedFile::open(const std::string& finalName) {
    // Any temporary file from an earlier open() is closed and removed first, so reopening one
    // StagedFile leaves no stray file behind.
    discard();
    finalName_ = finalName;
    std::string stem = finalName + ".tmp." + std::to_string(::getpid()) + ".";
    // Only EEXIST moves on to the next suffix, and any other error ends the search at once; when
    // all 1000 names are taken, the fault is cannotCreate with EEXIST.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = stem + std::to_string(attempt);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return systemFault(FaultKind::cannotCreate, errno);
        }
        // The name is recorded before fdopen, so the discard() on its failure can unlink the file
        // that was just created.
        tempName_ = candidate;
        stream_ = ::fdopen(fd, "wb");
        if (!stream_) {
            int error = errno;
            ::close(fd);
            discard();
            return systemFault(FaultKind::cannotCreate, error);
        }
        return {};
    }
    return systemFault(FaultKind::cannotCreate, EEXIST);
}

Fault StagedFile::finish() {
    if (!stream_) return systemFault(FaultKind::cannotWrite, EBADF);
    Fault fault;
    // errno is cleared so that a stream error with no fresh errno gives a fault without a system
    // reason.
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        fault = systemFault(FaultKind::cannotWrite, errno);
    else if (::fsync(::fileno(stream_)) != 0)
        fault = systemFault(FaultKind::cannotWrite, errno);
    // fclose runs even after a failed flush or sync, so the stream is always released; its own
    // error is reported only when nothing failed before it.
    if (std::fclose(stream_) != 0 && !fault) fault = systemFault(FaultKind::cannotWrite, errno);
    stream_ = nullptr;
    return fault;
}

Fault StagedFile::commit() {
    // commit() needs finish() first, with the stream closed, and a temporary file that has not
    // been committed or removed yet.
    if (stream_ || tempName_.empty()) return systemFault(FaultKind::cannotReplace, EBADF);
    if (std::rename(tempName_.c_str(), finalName_.c_str()) != 0)
        return systemFault(FaultKind::cannotReplace, errno);
    // With the name cleared, the destructor's discard() leaves the renamed final file alone.
    tempName_.clear();
    return {};
}

void StagedFile::discard() {
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!tempName_.empty()) {
        ::unlink(tempName_.c_str());
        tempName_.clear();
    }
}

} // namespace stats
