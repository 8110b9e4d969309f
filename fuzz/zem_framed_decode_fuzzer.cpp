// Feeds arbitrary bytes, behind the framed signature, to zem's framed decoder:
// it must report damage or succeed, never crash, read out of bounds or hang.
// Before decoding, the harness walks the records as the decoder will and caps
// every frame's raw length (and the length field of the block inside, which must
// agree with it) at 4 KB, and the stored SSE depth at 31, so that one input
// decodes quickly; everything else is taken as it comes. Two threads, so that
// blocks are in flight together as in real use.
#include "zem/run/framed_run.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(zem::framed::signature,
                                   zem::framed::signature + zem::framed::signatureBytes);
    file.insert(file.end(), data, data + size);
    std::size_t at = zem::framed::signatureBytes + 1; // behind the version byte
    std::uint64_t total = 0;
    while (at + 17 <= file.size() && file[at] == 1) {
        const std::uint32_t raw = getLe32(&file[at + 1]) % 4096u;
        const std::uint32_t coded = getLe32(&file[at + 5]);
        putLe32(&file[at + 1], raw);
        const std::size_t block = at + 17;
        if (coded >= 4 && block + 4 <= file.size() && getLe32(&file[block]) != raw)
            putLe32(&file[block], raw);
        if (coded >= 10 && block + 10 <= file.size() && file[block + 9] != 255)
            file[block + 9] = std::uint8_t(file[block + 9] % 32);
        total += raw;
        if (coded > file.size() - block) break;
        at = block + coded;
    }
    // One set of runs for every input, as for the one-stream harnesses: each input
    // then costs its own decoding, not the mapping of fresh runs.
    static zem::framed::RunSet runs;
    std::vector<std::uint8_t> output;
    zem::framed::FrameFault fault;
    const auto status = zem::framed::decompressFramed(file, 2, output, &fault, &runs);
    // A success gives exactly the bytes the frames announce.
    if (status == zem::framed::FramedStatus::ok && output.size() != total) __builtin_trap();
    if (status == zem::framed::FramedStatus::damaged && fault.what.empty()) __builtin_trap();
    return 0;
}
