// Reading the programs' inputs, shared by all of them: the length of an open
// file is found by seeking to its end, and the bytes arrive with reads that are
// checked for shortness, so a file that shrinks under us is noticed instead of
// half-read. The check that a destination is not the source itself lives here
// too, because every program that writes a file beside its input needs it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Length of an open stream by seeking to its end and back to the start;
// nullopt when the stream cannot seek (a pipe, a directory).
std::optional<std::uint64_t> fileLength(std::FILE* stream);

// Reads exactly `bytes` bytes into `dest`; false on a short read or an error.
bool readExactly(std::FILE* stream, void* dest, std::uint64_t bytes);

// Whether the open stream is a directory (which opens for reading on Linux).
bool isDirectory(std::FILE* stream);

// Whether `path` names an existing file that is the open stream `source`, by
// device and inode: also through another name, a hard link or a symbolic link.
bool isSameFile(std::FILE* source, const std::string& path);

// Whether the stream is a terminal, which must not receive compressed data.
bool isTerminal(std::FILE* stream);

// The whole content of a file, or why it could not be had.
struct WholeFile {
    enum class Failure { none, cannotOpen, cannotRead, outOfMemory };
    std::vector<std::uint8_t> bytes; // empty unless failure is none
    Failure failure = Failure::none;
    int systemError = 0; // errno of the failed call; EISDIR for a directory; 0 when unknown
};
WholeFile readFile(const char* path);

// The whole content of the file at `path`; nullopt when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readWholeFile(const char* path);

} // namespace platform
