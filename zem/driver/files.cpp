// File identity through fstat/stat and the destination's lifetime.
#include "zem/driver/files.h"

#include <sys/stat.h>

namespace zem::cli {

// If fstat fails, the stream is treated as not a directory.
bool isDirectory(std::FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

// Both are the same file only when both stat calls succeed and the device and inode numbers match;
// any failure counts as different files.
bool isSameFile(std::FILE* source, const std::string& path) {
    struct stat opened {
    }, named{};
    if (fstat(fileno(source), &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// An output that was never committed is removed, but only if it is a regular file, so a device or
// pipe opened by name is left in place.
OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
    if (!committed_ && regular_) std::remove(path_.c_str());
}

bool OutputFile::create(const std::string& path) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    struct stat info {};
    regular_ = fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode);
    return true;
}

// The file is closed even after a failed write. It counts as committed only if both the write and
// the close succeed; otherwise the destructor removes it.
bool OutputFile::commit(std::span<const std::uint8_t> bytes) {
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    committed_ = ok;
    return ok;
}

} // namespace zem::cli
