// Feeds arbitrary bytes, behind the framed signature, to zem's framed decoder:
// it must report damage or succeed, never crash, read out of bounds or hang.
// Before decoding, the harness walks the records as the decoder will, through
// files written one after another and both versions, and caps every frame's
// raw length (and the length field of the block inside, which must agree with
// it) at 4 KB, and the stored SSE depth at 31, so that one input decodes
// quickly; everything else, stored frames and end records included, is taken as
// it comes. Two threads, so that blocks are in flight together as in real use.
#include "zem/run/framed_run.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t rawCap = 4096;

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::uint32_t getLe32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void putVarint(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(std::uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(std::uint8_t(v));
}

// Copies the input to `out` while walking it; every read checks the end.
struct Walk {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    Bytes& out;

    bool left(std::size_t n) const { return size - at >= n; }
    void copy(std::size_t n) {
        n = std::min(n, size - at);
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    }
    // A varint as it comes, or nullopt (copied as it is) when it does not end.
    std::optional<std::uint64_t> varint() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64 && at < size; shift += 7) {
            const std::uint8_t c = data[at++];
            v |= std::uint64_t(c & 0x7F) << shift;
            if (c < 0x80) return v;
        }
        return std::nullopt;
    }
    // Caps the one-stream file starting at out[block]: its length field and depth.
    void capBlock(std::size_t block, std::uint32_t raw, std::uint64_t coded) {
        if (coded >= 4 && block + 4 <= out.size() && getLe32(&out[block]) != raw)
            putLe32(&out[block], raw);
        if (coded >= 10 && block + 10 <= out.size() && out[block + 9] != 255)
            out[block + 9] = std::uint8_t(out[block + 9] % 32);
    }

    void versionOne() {
        while (left(17) && data[at] == 1) {
            const std::uint32_t raw = getLe32(data + at + 1) % rawCap;
            const std::uint32_t coded = getLe32(data + at + 5);
            copy(17);
            putLe32(&out[out.size() - 16], raw);
            const std::size_t block = out.size();
            copy(coded);
            capBlock(block, raw, coded);
        }
        copy(17); // the end record, if it is one
    }
    void versionTwo() {
        while (at < size) {
            const std::uint8_t tag = data[at];
            copy(1);
            const std::size_t start = at;
            const std::optional<std::uint64_t> first = varint();
            if (!first) return;
            if (tag == 0) {
                out.insert(out.end(), data + start, data + at); // the total as it came
                copy(8);
                return;
            }
            const std::uint64_t raw = *first % rawCap;
            putVarint(out, raw);
            std::uint64_t coded = raw;
            if (tag == 1) {
                const std::optional<std::uint64_t> second = varint();
                if (!second) return;
                coded = *second;
                putVarint(out, coded);
            }
            copy(4);
            const std::size_t block = out.size();
            copy(std::size_t(std::min<std::uint64_t>(coded, size - at)));
            if (tag == 1) capBlock(block, std::uint32_t(raw), coded);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes file;
    Walk walk{data, size, 0, file};
    // Each member: the signature (given for the first, found for the others),
    // the version, the records.
    for (bool first = true; walk.at < size; first = false) {
        if (first) {
            file.insert(file.end(), zem::framed::signature,
                        zem::framed::signature + zem::framed::signatureBytes);
        } else if (!walk.left(4) || std::memcmp(data + walk.at, zem::framed::signature, 4) != 0) {
            break;
        } else {
            walk.copy(4);
        }
        const std::uint8_t version = data[walk.at];
        walk.copy(1);
        if (version == 1)
            walk.versionOne();
        else
            walk.versionTwo();
    }
    walk.copy(size); // whatever is left, as it is

    // One set of runs for every input, as for the one-stream harnesses: each input
    // then costs its own decoding, not the mapping of fresh runs.
    static zem::framed::RunSet runs;
    Bytes output;
    zem::framed::FrameFault fault;
    const auto status = zem::framed::decompressFramed(file, 2, output, &fault, &runs);
    // A success gives exactly the bytes the records announce, as a second reader
    // of the records (the one the library's size query uses) counts them.
    if (status == zem::framed::FramedStatus::ok) {
        const std::optional<std::uint64_t> announced = zem::framed::framedRawLength(file);
        if (!announced || *announced != output.size()) __builtin_trap();
    }
    if (status == zem::framed::FramedStatus::damaged && fault.what.empty()) __builtin_trap();
    return 0;
}
