// Compresses arbitrary bytes with morvane and decodes them again: the result must
// be the input, and the compressed size must stay within the stated bound.
#include "morvane/morvane_codec.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::OutputBuffer coded;
    if (morvane::encodeBuffer({data, size}, coded) != morvane::RunStatus::ok) __builtin_trap();
    if (coded.size() > morvane::codedSizeBound(size)) __builtin_trap();
    morvane::OutputBuffer text;
    if (morvane::decodeBuffer(coded.bytes(), text) != morvane::RunStatus::ok) __builtin_trap();
    if (text.size() != size || (size && std::memcmp(text.bytes().data(), data, size) != 0))
        __builtin_trap();
    return 0;
}
