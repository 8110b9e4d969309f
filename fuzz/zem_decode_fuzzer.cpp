// Feeds arbitrary bytes to zem's decoder: it must report damage or succeed, never
// crash, read out of bounds or hang. The length field and the stored SSE depth are
// capped so that one input decodes quickly; everything else is taken as it comes.
// One run serves every input, as in a program that decodes many files: a run used
// again clears only what the last one wrote, where a fresh one would pay a page
// fault for every page it touches, which cost more than decoding a short input.
#include "zem/run/zem_run.h"

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> coded(data, data + size);
    std::size_t expected = 0;
    if (coded.size() >= 4) {
        const std::uint32_t n = std::uint32_t(coded[0]) | std::uint32_t(coded[1]) << 8 |
                                std::uint32_t(coded[2]) << 16 | std::uint32_t(coded[3]) << 24;
        const std::uint32_t capped = n % 4096u;
        for (int i = 0; i < 4; ++i) coded[std::size_t(i)] = std::uint8_t(capped >> (8 * i));
        expected = capped;
    }
    if (coded.size() >= 10 && coded[9] != 255) coded[9] = std::uint8_t(coded[9] % 32);
    static zem::ZemRun run;
    const zem::RunStatus status = run.decode(coded);
    if (status == zem::RunStatus::ok && run.text().size() != expected) {
        __builtin_trap(); // a successful decode always yields N bytes
    }
    return 0;
}
