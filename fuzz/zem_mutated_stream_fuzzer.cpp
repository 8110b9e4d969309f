// Decodes damaged versions of valid streams. Plain mutation of compressed bytes
// mostly breaks the header and stops there; this harness makes a valid stream
// from the fuzzer's bytes and then damages it where the fuzzer says, so the
// decoder meets damage deep inside a coded stream whose early part is sound.
//
// Bytes 0-2 choose the settings as in the round-trip harness, bytes 3-6 the
// damage (a position, an xor value, and whether to cut the stream there
// instead), the rest is the text (at most 2 KB). The decoder must report the
// damage or decode exactly the length the header states; it must never crash,
// read out of bounds or hang.
//
// One encoder and one decoder serve every input (a run used again clears only
// what the last one wrote, which costs less than a fresh run's page faults).
#include "zem/run/zem_run.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    zem::Settings settings;
    settings.levelLimit = data[0] % 40;
    settings.blockBudget = 1 + data[1] % 3;
    settings.sseDepth = data[2] % 12;
    const std::size_t length = std::min<std::size_t>(size - 7, 2048);
    const std::vector<std::uint8_t> input(data + 7, data + 7 + length);

    static zem::ZemRun encoder;
    std::vector<std::uint8_t> coded;
    if (encoder.encode(input, settings, coded) != zem::RunStatus::ok) __builtin_trap();

    const std::size_t position = (std::size_t(data[3]) << 8 | data[4]) % coded.size();
    if (data[6] & 1) {
        coded.resize(position);
    } else {
        coded[position] ^= data[5] ? data[5] : 0x01;
    }
    static zem::ZemRun decoder;
    const zem::RunStatus status = decoder.decode(coded);
    if (status == zem::RunStatus::ok) {
        // Damage that still decodes must yield the length the header states.
        if (coded.size() < 4) __builtin_trap();
        const std::uint32_t stated = std::uint32_t(coded[0]) | std::uint32_t(coded[1]) << 8 |
                                     std::uint32_t(coded[2]) << 16 | std::uint32_t(coded[3]) << 24;
        if (decoder.text().size() != stated) __builtin_trap();
    }
    return 0;
}
