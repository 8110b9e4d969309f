// Small helpers shared by the morvane tests: byte vectors written as hex, the
// known files, and whole-buffer coding into plain vectors.
#pragma once

#include "morvane/morvane_codec.h"

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace morvanetest {

// "00 40 BF" -> {0x00, 0x40, 0xBF}
inline std::vector<std::uint8_t> hexBytes(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

inline std::vector<std::uint8_t> bytesOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The known files: three sources and their morvane files, byte for byte. They are
// the one copy of these vectors; the coder, damage and program tests take theirs
// from here.
struct KnownFile {
    std::string source;
    std::vector<std::uint8_t> coded;

    std::vector<std::uint8_t> sourceBytes() const { return {source.begin(), source.end()}; }
    // The coded stream: what follows the four bytes of the length.
    std::vector<std::uint8_t> stream() const { return {coded.begin() + 4, coded.end()}; }
};

inline const KnownFile emptyFile{"", hexBytes("00 00 00 00 00 00 00 00 00")};
// "A" is the escape (interval 0 of total 1), then 'A' among the 257 entries not
// yet seen (interval 65 of 257).
inline const KnownFile oneByteFile{"A", hexBytes("01 00 00 00 00 40 BF 40 C0 00")};
inline const KnownFile abracadabraFile{"abracadabra",
                                       hexBytes("0B 00 00 00 00 61 46 C7 EB 73 B8 38 17 AB 42 01")};
inline const KnownFile* const knownFiles[] = {&emptyFile, &oneByteFile, &abracadabraFile};

inline std::vector<std::uint8_t> joined(std::vector<std::uint8_t> first,
                                        const std::vector<std::uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

inline std::vector<std::uint8_t> encodeToVector(std::span<const std::uint8_t> source) {
    morvane::OutputBuffer coded;
    if (morvane::encodeBuffer(source, coded) != morvane::RunStatus::ok) return {};
    return bytesOf(coded.bytes());
}

struct Decoded {
    morvane::RunStatus status;
    std::vector<std::uint8_t> text;
};

inline Decoded decodeToVector(std::span<const std::uint8_t> coded) {
    morvane::OutputBuffer text;
    morvane::RunStatus status = morvane::decodeBuffer(coded, text);
    return {status, bytesOf(text.bytes())};
}

} // namespace morvanetest
