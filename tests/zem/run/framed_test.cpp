// The framed file in memory: round trips at many block sizes and thread counts,
// each frame holding exactly the one-stream file of its block, output that does
// not depend on the threads, and a table of damaged files, every one of which
// is reported with the frame it is in.
#include "zem/run/framed_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_inputs.h"
#include "zem/run/zem_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zem::framed::FramedStatus;

constexpr std::size_t headBytes = 5;  // signature and version
constexpr std::size_t frameHead = 17; // tag, raw length, coded length, checksum
constexpr std::size_t endRecord = 17; // tag, total, checksum

Bytes compress(const Bytes& input, std::uint32_t blockBytes, unsigned threads,
               zem::Settings model = {}) {
    zem::framed::FramedSettings settings;
    settings.model = model;
    settings.blockBytes = blockBytes;
    settings.threads = threads;
    Bytes out;
    EXPECT_EQ(zem::framed::compressFramed(input, settings, out), FramedStatus::ok);
    return out;
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// Offsets of the frame records and of the end record.
std::vector<std::size_t> recordOffsets(const Bytes& file) {
    std::vector<std::size_t> offsets;
    std::size_t at = headBytes;
    while (file.at(at) == 1) {
        offsets.push_back(at);
        at += frameHead + le32(file, at + 5);
    }
    offsets.push_back(at);
    return offsets;
}

TEST(Framed, RoundTripsAtEveryBlockSizeAndThreadCount) {
    const Bytes input = testinputs::mixed(20000, 5);
    // Every case is decoded twice: by runs made for the call, and by one set of runs
    // kept across all cases, as a caller decoding many files would keep it.
    zem::framed::RunSet kept;
    const std::size_t sizes[] = {0, 1, 2, 999, 1000, 1001, 3500, 20000};
    for (std::size_t size : sizes) {
        const Bytes part(input.begin(), input.begin() + std::ptrdiff_t(size));
        for (std::uint32_t block : {1u, 7u, 1000u, 1u << 20}) {
            for (unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, blocks of " + std::to_string(block) +
                             ", " + std::to_string(threads) + " threads");
                // Hundreds of tiny frames cost time and show nothing new.
                if ((size + block - 1) / block > 150) continue;
                const Bytes file = compress(part, block, threads);
                ASSERT_TRUE(zem::framed::isFramed(file));
                const std::size_t frames = (size + block - 1) / block;
                EXPECT_EQ(recordOffsets(file).size(), frames + 1);
                Bytes back;
                ASSERT_EQ(zem::framed::decompressFramed(file, threads, back), FramedStatus::ok);
                EXPECT_EQ(back, part);
                Bytes again;
                ASSERT_EQ(zem::framed::decompressFramed(file, threads, again, nullptr, &kept),
                          FramedStatus::ok);
                EXPECT_EQ(again, part);
            }
        }
    }
}

TEST(Framed, EachFrameIsTheOneStreamFileOfItsBlockWhateverTheThreads) {
    const Bytes input = testinputs::textLike(9000, 3);
    const zem::Settings model{5, 3, 2};
    const Bytes file = compress(input, 4000, 1, model);
    EXPECT_EQ(compress(input, 4000, 2, model), file);
    EXPECT_EQ(compress(input, 4000, 3, model), file);

    const std::vector<std::size_t> offsets = recordOffsets(file);
    ASSERT_EQ(offsets.size(), 4u);
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t at = offsets[i];
        const std::size_t start = i * 4000, length = std::min<std::size_t>(4000, 9000 - start);
        EXPECT_EQ(le32(file, at + 1), length);
        zem::ZemRun run;
        Bytes alone;
        ASSERT_EQ(run.encode({input.data() + start, length}, model, alone), zem::RunStatus::ok);
        const Bytes inFrame(file.begin() + std::ptrdiff_t(at + frameHead),
                            file.begin() + std::ptrdiff_t(at + frameHead + le32(file, at + 5)));
        EXPECT_EQ(inFrame, alone);
    }
    EXPECT_EQ(offsets.back() + endRecord, file.size());
}

TEST(Framed, EveryDamageIsReportedWithItsFrame) {
    const Bytes input = testinputs::textLike(3000, 9);
    const Bytes file = compress(input, 1000, 1);
    const std::vector<std::size_t> at = recordOffsets(file); // three frames, then the end
    ASSERT_EQ(at.size(), 4u);
    auto flipped = [&](std::size_t offset) {
        Bytes b = file;
        b[offset] ^= 0x20;
        return b;
    };
    auto withLe32 = [&](std::size_t offset, std::uint32_t value) {
        Bytes b = file;
        for (int i = 0; i < 4; ++i) b[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
        return b;
    };
    struct Case {
        std::string what;
        Bytes bytes;
        std::uint64_t frame; // 0 for the head or the end
        std::uint64_t offset;
    };
    Bytes trailing = file;
    trailing.push_back(0);
    Bytes unknownVersion = file;
    unknownVersion[4] = 2;
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"signature altered", flipped(1), 0, 0},
        {"unknown version", unknownVersion, 0, 4},
        {"unknown record tag", withLe32(at[1], 7), 2, at[1]},
        {"raw length zero", withLe32(at[1] + 1, 0), 2, at[1]},
        {"raw length beyond a block", withLe32(at[1] + 1, 0x80000000u), 2, at[1]},
        {"raw length disagrees with the block", withLe32(at[1] + 1, 999), 2, at[1]},
        {"coded length too short", withLe32(at[2] + 5, le32(file, at[2] + 5) - 1), 3, at[2]},
        {"coded length far beyond the file", withLe32(at[0] + 5, 0xFFFFFFF0u), 1, at[0]},
        {"checksum of a block", flipped(at[1] + 9), 2, at[1]},
        {"coded byte inside a block", flipped(at[1] + frameHead + 20), 2, at[1]},
        {"total length in the end record", flipped(at[3] + 1), 0, at[3]},
        {"checksum in the end record", flipped(at[3] + 9), 0, at[3]},
        {"a byte after the end record", trailing, 0, file.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes back;
        zem::framed::FrameFault fault;
        EXPECT_EQ(zem::framed::decompressFramed(c.bytes, 2, back, &fault), FramedStatus::damaged);
        EXPECT_EQ(fault.frame, c.frame);
        EXPECT_EQ(fault.offset, c.offset);
        EXPECT_FALSE(fault.what.empty());
    }
}

TEST(Framed, ATruncationAnywhereIsDamage) {
    const Bytes input = testinputs::textLike(1200, 4);
    const Bytes file = compress(input, 400, 2);
    // Every cut, the frame boundaries among them, shorter than the whole file; each
    // also through one set of runs kept across the cuts, which must then still
    // decode the whole file: a failed call leaves nothing behind in its runs.
    zem::framed::RunSet kept;
    for (std::size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(length);
        Bytes back;
        const Bytes cut(file.begin(), file.begin() + std::ptrdiff_t(length));
        ASSERT_EQ(zem::framed::decompressFramed(cut, 2, back), FramedStatus::damaged);
        ASSERT_EQ(zem::framed::decompressFramed(cut, 2, back, nullptr, &kept),
                  FramedStatus::damaged);
    }
    Bytes back;
    ASSERT_EQ(zem::framed::decompressFramed(file, 2, back, nullptr, &kept), FramedStatus::ok);
    EXPECT_EQ(back, input);
}

} // namespace
