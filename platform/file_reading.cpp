// Seek-based lengths and checked reads over stdio streams.
#include "platform/file_reading.h"

#include <sys/types.h>

namespace platform {

std::optional<std::uint64_t> fileLength(std::FILE* stream) {
    if (fseeko(stream, 0, SEEK_END) != 0) return std::nullopt;
    off_t end = ftello(stream);
    if (end < 0 || fseeko(stream, 0, SEEK_SET) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

bool readExactly(std::FILE* stream, void* dest, std::uint64_t bytes) {
    auto* out = static_cast<unsigned char*>(dest);
    while (bytes > 0) {
        std::size_t want = bytes > (1u << 30) ? (1u << 30) : static_cast<std::size_t>(bytes);
        std::size_t got = std::fread(out, 1, want, stream);
        if (got != want) return false;
        out += got;
        bytes -= got;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    if (auto length = fileLength(f)) {
        std::vector<std::uint8_t> bytes(*length);
        if (readExactly(f, bytes.data(), *length)) result = std::move(bytes);
    }
    std::fclose(f);
    return result;
}

} // namespace platform
