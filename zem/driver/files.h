// The two files of a run, as the command line names them.
//
// The source is checked against the destination by device and inode before the
// destination is created, because creating it truncates: `zem a a` would empty
// its own input. The destination is removed again unless the run finished, so a
// failed run leaves no partial output behind; only regular files are removed,
// never a device the user named, such as /dev/null.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zem::cli {

// Whether the open stream is a directory (which opens for reading on Linux).
bool isDirectory(std::FILE* stream);

// Whether `path` names an existing file that is the open stream `source`.
bool isSameFile(std::FILE* source, const std::string& path);

// The destination: created at the start of a run, written in one go at its end.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or truncates) the file for binary writing; false when impossible.
    bool create(const std::string& path);
    // Writes all bytes and closes the file; false when any of it failed.
    // Only a successful commit keeps the file.
    bool commit(std::span<const std::uint8_t> bytes);

  private:
    std::string path_;          // the destination as named
    std::FILE* file_ = nullptr; // open until committed or destroyed
    bool regular_ = false;      // a regular file, which may be removed on failure
    bool committed_ = false;    // written completely: keep it
};

} // namespace zem::cli
