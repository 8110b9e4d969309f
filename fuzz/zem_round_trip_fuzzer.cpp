// Compresses arbitrary bytes and decompresses them again: the result must be the
// input. The first three bytes choose the order, the block budget and the SSE
// depth, so the fuzzer explores the settings too; order and size are capped so
// one input runs in well under a second.
//
// One encoder and one decoder serve every input (a run used again clears only
// what the last one wrote, which costs less than a fresh run's page faults).
#include "zem/run/zem_run.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    zem::Settings settings;
    settings.levelLimit = data[0] % 40;     // 0..39 (0 is raised to 1 for 2+ bytes)
    settings.blockBudget = 1 + data[1] % 3; // 1..3 blocks: the budget runs out often
    settings.sseDepth = data[2] == 255 ? 255 : data[2] % 12; // the deepest setting now and then
    const std::size_t length = std::min<std::size_t>(size - 3, 4096);
    std::vector<std::uint8_t> input(data + 3, data + 3 + length);

    static zem::ZemRun encoder;
    std::vector<std::uint8_t> coded;
    if (encoder.encode(input, settings, coded) != zem::RunStatus::ok) __builtin_trap();
    static zem::ZemRun decoder;
    if (decoder.decode(coded) != zem::RunStatus::ok) __builtin_trap();
    const auto text = decoder.text();
    if (text.size() != input.size() ||
        (length && std::memcmp(text.data(), input.data(), length) != 0)) {
        __builtin_trap();
    }
    return 0;
}
