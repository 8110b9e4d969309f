// Seek-based lengths, checked reads and file identity over stdio streams.
#include "platform/file_reading.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace platform {

// Leaves the stream at its start on success, which readFile needs before it reads the bytes.
std::optional<std::uint64_t> fileLength(std::FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) return std::nullopt;
    off_t end = ftello(stream);
    if (end < 0 || fseeko(stream, 0, SEEK_SET) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

bool readExactly(std::FILE* stream, void* dest, std::uint64_t bytes) {
    auto* out = static_cast<unsigned char*>(dest);
    while (bytes > 0) {
        // Each fread asks for at most 1 GiB so that the count fits in size_t; a 3 GiB file takes
        // three calls.
        std::size_t want = bytes > (1u << 30) ? (1u << 30) : static_cast<std::size_t>(bytes);
        std::size_t got = std::fread(out, 1, want, stream);
        // A count short of the request means end of file or an error; here that is a file that
        // shrank after its length was taken.
        if (got != want) return false;
        out += got;
        bytes -= got;
    }
    return true;
}

bool isDirectory(std::FILE* stream) {
    struct stat info {};
    return ::fstat(::fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isSameFile(std::FILE* source, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(::fileno(source), &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

WholeFile readFile(const char* path) {
    WholeFile result;
    // Clearing the bytes keeps them empty on every failure, as WholeFile promises.
    auto fail = [&](WholeFile::Failure failure, int error) {
        result.bytes = {};
        result.failure = failure;
        result.systemError = error;
    };
    std::FILE* in = std::fopen(path, "rb");
    if (!in) {
        fail(WholeFile::Failure::cannotOpen, errno);
        return result;
    }
    // A directory opens for reading and seeks to a meaningless end on some file
    // systems, so it is named for what it is rather than turned into a huge allocation.
    errno = 0;
    std::optional<std::uint64_t> length;
    if (isDirectory(in)) {
        fail(WholeFile::Failure::cannotRead, EISDIR);
    } else if (!(length = fileLength(in))) {
        fail(WholeFile::Failure::cannotRead, errno);
    } else if (*length > result.bytes.max_size()) {
        fail(WholeFile::Failure::outOfMemory, 0);
    } else {
        try {
            result.bytes.resize(*length);
            errno = 0;
            // errno was cleared first, so an end-of-file short read reports 0 (unknown) rather
            // than a stale error.
            if (!readExactly(in, result.bytes.data(), *length))
                fail(WholeFile::Failure::cannotRead, std::ferror(in) ? errno : 0);
        } catch (const std::bad_alloc&) {
            fail(WholeFile::Failure::outOfMemory, 0);
        }
    }
    // Reached on every path after a successful open, so the stream is closed exactly once.
    std::fclose(in);
    return result;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const char* path) {
    WholeFile file = readFile(path);
    // The reason for the failure is dropped here; callers that need it use readFile.
    if (file.failure != WholeFile::Failure::none) return std::nullopt;
    return std::move(file.bytes);
}

} // namespace platform
