// Feeds arbitrary bytes to morvane's decoder: damage is reported or the data
// decodes, never a crash or a read outside the buffers. The header length is
// capped so that a claimed huge output does not make one input run for long.
#include "morvane/morvane_codec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    morvane::OutputBuffer text;
    morvane::decodeBuffer({data, size}, text, 1u << 20);
    return 0;
}
