// SHA-256 of a byte string as lowercase hex, for golden-file tests: a compressed
// output is pinned by its digest instead of a copy of the whole file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

std::string sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace testsupport
