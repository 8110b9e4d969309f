// Whole-file reading shared by the programs: the length of an open file is found
// by seeking to its end, and the bytes arrive with reads that are checked for
// shortness, so a file that changes under us is noticed instead of half-read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace platform {

// Length of an open stream by seeking to its end and back to the start;
// nullopt when the stream cannot seek (a pipe, a directory).
std::optional<std::uint64_t> fileLength(std::FILE* stream);

// Reads exactly `bytes` bytes into `dest`; false on a short read or an error.
bool readExactly(std::FILE* stream, void* dest, std::uint64_t bytes);

// The whole content of the file at `path`; nullopt when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> readWholeFile(const char* path);

} // namespace platform
