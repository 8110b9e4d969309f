// Small helpers shared by the morvane tests: byte vectors written as hex, and
// whole-buffer coding into plain vectors.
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
