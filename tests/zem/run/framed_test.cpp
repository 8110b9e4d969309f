// The framed file in memory: round trips at many block sizes and thread counts;
// each coded frame holding exactly the one-stream file of its bytes, also where a
// spent node budget ends a frame inside a block; stored frames that keep any
// input from growing; output that does not depend on the threads; files written
// one after another; and a table of damaged files, every one of which is
// reported with the frame it is in.
#include "zem/run/framed_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/framed_records.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem/run/zem_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using zem::framed::FramedStatus;

constexpr std::size_t headBytes = 5; // signature and version

// Windows of 8 KB, so that small inputs show frames that end inside a block.
Bytes compress(const Bytes& input, std::uint32_t blockBytes, unsigned threads,
               zem::Settings model = {}) {
    zem::framed::FramedSettings settings;
    settings.frames.windowBytes = 8192;
    settings.model = model;
    settings.blockBytes = blockBytes;
    settings.threads = threads;
    Bytes out;
    EXPECT_EQ(zem::framed::compressFramed(input, settings, out), FramedStatus::ok);
    return out;
}

using Record = testsupport::FramedRecord;

std::vector<Record> records(const Bytes& file) {
    std::size_t at = 0;
    std::vector<Record> list = testsupport::framedRecords(file, at);
    EXPECT_EQ(at, file.size());
    return list;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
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
                // The default budget is never spent here: one frame a block.
                const std::size_t frames = (size + block - 1) / block;
                EXPECT_EQ(records(file).size(), frames + 1);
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

TEST(Framed, EachFrameIsTheOneStreamFileOfItsBytesWhateverTheThreads) {
    // Text, then bytes of another kind, under a budget of two blocks: the budget is
    // spent in the text, so frames also end inside blocks, where the new kind of
    // data starts costing more than the text did.
    const Bytes input =
        concat({testinputs::textLike(150000, 3), testinputs::binaryRecords(60000, 4),
                testinputs::textLike(40000, 5)});
    const zem::Settings model{17, 2, 2};
    const std::uint32_t block = 130000;
    const Bytes file = compress(input, block, 1, model);
    EXPECT_EQ(compress(input, block, 2, model), file);
    EXPECT_EQ(compress(input, block, 3, model), file);

    const std::vector<Record> list = records(file);
    ASSERT_GT(list.size(), 3u + 1u) << "no frame ended inside a block";
    std::size_t start = 0;
    std::size_t blockEnd = block;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        SCOPED_TRACE(i);
        const Record& r = list[i];
        ASSERT_EQ(r.tag, 1);
        ASSERT_LE(start + r.raw, blockEnd) << "a frame crosses a block";
        zem::ZemRun run;
        Bytes alone;
        ASSERT_EQ(run.encode({input.data() + start, std::size_t(r.raw)}, model, alone),
                  zem::RunStatus::ok);
        const Bytes inFrame(file.begin() + std::ptrdiff_t(r.body),
                            file.begin() + std::ptrdiff_t(r.body + r.bodySize));
        EXPECT_EQ(inFrame, alone);
        start += std::size_t(r.raw);
        if (start == blockEnd) blockEnd = std::min(input.size(), blockEnd + block);
    }
    EXPECT_EQ(start, input.size());
    EXPECT_EQ(list.back().raw, input.size());
    Bytes back;
    ASSERT_EQ(zem::framed::decompressFramed(file, 2, back), FramedStatus::ok);
    EXPECT_EQ(back, input);
}

// The block is held once: the frame's run takes the bytes into its text and lets
// the caller's copy go before the model grows, and what follows a cut is read back
// from that text, once the spent model's memory is given back, for the next frame.
TEST(Framed, AFrameGivesUpItsSourceAndItsRunHoldsTheRest) {
    const Bytes input =
        concat({testinputs::textLike(150000, 3), testinputs::binaryRecords(60000, 4)});
    const zem::Settings model{17, 2, 2};
    zem::FrameRule rule;
    rule.windowBytes = 8192;
    zem::ZemRun run;
    Bytes source = input, coded;
    std::uint32_t taken = 0;
    ASSERT_EQ(run.encodeFrame(source, model, rule, coded, taken), zem::RunStatus::ok);
    EXPECT_EQ(source.capacity(), 0u) << "the caller's copy is still held";
    ASSERT_LT(taken, input.size()) << "no cut: the rest is not tried";
    // The spent model's memory goes back; the text stays, and the run codes the
    // rest as a fresh run would.
    run.releaseModel();
    const std::span<const std::uint8_t> text = run.text();
    ASSERT_TRUE(std::equal(text.begin(), text.end(), input.begin(), input.end()));
    Bytes rest(text.begin() + taken, text.end()), restCoded;
    const Bytes restAgain = rest;
    std::uint32_t restTaken = 0;
    ASSERT_EQ(run.encodeFrame(rest, model, rule, restCoded, restTaken), zem::RunStatus::ok);
    zem::ZemRun fresh;
    Bytes alone;
    ASSERT_EQ(fresh.encode({restAgain.data(), restTaken}, model, alone), zem::RunStatus::ok);
    EXPECT_EQ(restCoded, alone);
}

TEST(Framed, AFrameCodingWouldNotShrinkIsStoredAndNothingGrows) {
    struct Case {
        std::string what;
        Bytes input;
        zem::Settings model;
    };
    const Case cases[] = {
        {"random bytes", testinputs::randomBytes(300000, 1), {}},
        {"text with a budget that lets nothing grow", testinputs::textLike(60000, 2), {257, 1, 5}},
        {"one random byte", testinputs::randomBytes(1, 3), {}},
        {"text, then random bytes",
         concat({testinputs::textLike(50000, 4), testinputs::randomBytes(100000, 5)}),
         {17, 2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes file = compress(c.input, 1u << 20, 1, c.model);
        EXPECT_LE(file.size(), c.input.size() + c.input.size() / 1000 + 64);
        bool anyStored = false;
        for (const Record& r : records(file)) anyStored |= r.tag == 2;
        EXPECT_TRUE(anyStored);
        Bytes back;
        ASSERT_EQ(zem::framed::decompressFramed(file, 2, back), FramedStatus::ok);
        EXPECT_EQ(back, c.input);
    }
}

TEST(Framed, ASmallFileCostsLittleMoreThanItsOneStreamFile) {
    for (std::size_t size : {2u, 100u, 5000u, 200000u}) {
        SCOPED_TRACE(size);
        const Bytes input = testinputs::textLike(size, 6);
        zem::ZemRun run;
        Bytes alone;
        ASSERT_EQ(run.encode(input, {}, alone), zem::RunStatus::ok);
        const Bytes file = compress(input, 1u << 20, 1);
        EXPECT_LE(file.size(), std::min(alone.size(), input.size()) + 32);
    }
}

TEST(Framed, FilesWrittenOneAfterAnotherDecodeAsTheirInputsInTurn) {
    const Bytes a = testinputs::textLike(5000, 7), b = testinputs::mixed(7000, 8);
    const Bytes fileA = compress(a, 3000, 1), fileB = compress(b, 1u << 20, 2);
    const Bytes empty = compress({}, 1u << 20, 1);
    struct Case {
        std::string what;
        Bytes file;
        Bytes expected;
    };
    const Case cases[] = {
        {"two files", concat({fileA, fileB}), concat({a, b})},
        {"three, one of them empty", concat({fileB, empty, fileA}), concat({b, a})},
        {"the same file twice", concat({fileA, fileA}), concat({a, a})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned threads : {1u, 3u}) {
            Bytes back;
            ASSERT_EQ(zem::framed::decompressFramed(c.file, threads, back), FramedStatus::ok);
            EXPECT_EQ(back, c.expected);
        }
        EXPECT_EQ(zem::framed::framedRawLength(c.file), c.expected.size());
    }
    // What follows an end record must be a whole file of its own.
    const Bytes both = concat({fileA, fileB});
    const Case bad[] = {
        {"a second file cut short", Bytes(both.begin(), both.end() - 3), {}},
        {"a second signature alone", concat({fileA, Bytes(fileB.begin(), fileB.begin() + 5)}), {}},
        {"a stray byte after the end", concat({fileA, Bytes{0}}), {}},
        {"a stray signature byte after the end", concat({fileA, Bytes{0x5A}}), {}},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        Bytes back;
        zem::framed::FrameFault fault;
        EXPECT_EQ(zem::framed::decompressFramed(c.file, 2, back, &fault), FramedStatus::damaged);
        EXPECT_GE(fault.offset, fileA.size());
        EXPECT_FALSE(zem::framed::framedRawLength(c.file).has_value());
    }
}

// Files the first framed writer made (version 1: fixed-width lengths, XXH64 for
// every frame) keep decoding, alone and followed by a file of today's.
TEST(Framed, VersionOneFilesStillDecode) {
    const std::string golden = std::string(KIT_SOURCE_DIR) + "/tests/golden/";
    struct Case {
        std::string file, input;
    };
    const Case cases[] = {
        {"empty.t1.zem", "empty"},
        {"pangrams.txt.t1.zem", "pangrams.txt"},
        {"text-60k.txt.m2-t2.zem", "text-60k.txt"},
    };
    const Bytes today = testinputs::textLike(4000, 10);
    const Bytes todayFile = compress(today, 1u << 20, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes file = testsupport::readFile(golden + "zem_framed_v1/" + c.file);
        const Bytes input = testsupport::readFile(golden + "inputs/" + c.input);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(file[4], 1);
        Bytes back;
        ASSERT_EQ(zem::framed::decompressFramed(file, 2, back), FramedStatus::ok);
        EXPECT_EQ(back, input);
        EXPECT_EQ(zem::framed::framedRawLength(file), input.size());
        ASSERT_EQ(zem::framed::decompressFramed(concat({file, todayFile}), 2, back),
                  FramedStatus::ok);
        EXPECT_EQ(back, concat({input, today}));
        if (input.empty()) continue;
        Bytes altered = file;
        altered[file.size() / 2] ^= 1;
        EXPECT_EQ(zem::framed::decompressFramed(altered, 2, back), FramedStatus::damaged);
    }
}

TEST(Framed, BlocksAreSizedFromTheLengthAndTheThreadsAlone) {
    constexpr std::uint64_t mb = 1u << 20;
    struct Case {
        std::uint64_t length;
        unsigned threads;
        std::uint64_t block;
    };
    const Case cases[] = {
        {0, 1, 1},
        {1000, 4, 1000},         // below the smallest split: one block
        {40 * mb, 1, 40 * mb},   // one thread: the whole input
        {21700000, 2, 10850000}, // two threads: two equal halves
        {3 * mb + 1, 2, (3 * mb + 2) / 2},
        {3 * mb, 8, mb},          // no block below the smallest split
        {1000 * mb, 1, 250 * mb}, // the memory cap splits evenly
        {1000 * mb, 5, 200 * mb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.threads));
        EXPECT_EQ(zem::framed::blockBytesFor(c.length, c.threads), c.block);
    }
}

// The file with the head of record `r` written anew: its tag and length fields
// as given, its checksum and body kept.
Bytes withHead(const Bytes& file, const Record& r, std::uint8_t tag, Bytes lengths) {
    Bytes b(file.begin(), file.begin() + std::ptrdiff_t(r.offset));
    b.push_back(tag);
    b.insert(b.end(), lengths.begin(), lengths.end());
    b.insert(b.end(), file.begin() + std::ptrdiff_t(r.body - 4), file.end());
    return b;
}

Bytes varint(std::uint64_t v) {
    Bytes b;
    while (v >= 0x80) {
        b.push_back(std::uint8_t(v | 0x80));
        v >>= 7;
    }
    b.push_back(std::uint8_t(v));
    return b;
}

TEST(Framed, EveryDamageIsReportedWithItsFrame) {
    const Bytes input = testinputs::textLike(3000, 9);
    const Bytes file = compress(input, 1000, 1);
    const std::vector<Record> at = records(file); // three coded frames, then the end
    ASSERT_EQ(at.size(), 4u);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(at[std::size_t(i)].tag, 1);
    const Bytes random = testinputs::randomBytes(2000, 9);
    const Bytes storedFile = compress(random, 1u << 20, 1);
    const std::vector<Record> storedAt = records(storedFile);
    ASSERT_EQ(storedAt[0].tag, 2);

    auto flipped = [](const Bytes& f, std::size_t offset) {
        Bytes b = f;
        b[offset] ^= 0x20;
        return b;
    };
    auto withVersion = [&](std::uint8_t version) {
        Bytes b = file;
        b[4] = version;
        return b;
    };
    auto lengths = [](std::initializer_list<Bytes> parts) { return concat(parts); };
    const Record& f1 = at[0];
    const Record& f2 = at[1];
    const Record& f3 = at[2];
    const Record& end = at[3];
    const std::uint64_t coded2 = f2.bodySize;
    struct Case {
        std::string what;
        Bytes bytes;
        std::uint64_t frame; // 0 for the head or the end
        std::uint64_t offset;
    };
    Bytes trailing = file;
    trailing.push_back(0);
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"signature altered", flipped(file, 1), 0, 0},
        {"version 0", withVersion(0), 0, 4},
        {"a version from the future", withVersion(3), 0, 4},
        {"unknown record tag", withHead(file, f2, 7, lengths({varint(1000), varint(coded2)})), 2,
         f2.offset},
        {"a stored tag's meaning read into a coded frame",
         withHead(file, f2, 2, lengths({varint(1000)})), 2, f2.offset},
        {"raw length zero", withHead(file, f2, 1, lengths({varint(0), varint(coded2)})), 2,
         f2.offset},
        {"raw length beyond a block",
         withHead(file, f2, 1, lengths({varint(0x80000000u), varint(coded2)})), 2, f2.offset},
        {"raw length disagrees with the frame's file",
         withHead(file, f2, 1, lengths({varint(999), varint(coded2)})), 2, f2.offset},
        {"coded length not below the raw length",
         withHead(file, f2, 1, lengths({varint(1000), varint(1000)})), 2, f2.offset},
        {"coded length too short",
         withHead(file, f3, 1, lengths({varint(1000), varint(f3.bodySize - 1)})), 3, f3.offset},
        {"coded length beyond the frame",
         withHead(file, f1, 1, lengths({varint(1000), varint(999)})), 1, f1.offset},
        {"a length spelled longer than needed",
         withHead(file, f2, 1, lengths({Bytes{0xE8, 0x87, 0x00}, varint(coded2)})), 2, f2.offset},
        {"a length of more than 64 bits",
         withHead(file, f2, 1, lengths({Bytes(10, 0xFF), Bytes{0x7F}})), 2, f2.offset},
        {"checksum of a block", flipped(file, f2.body - 2), 2, f2.offset},
        {"coded byte inside a block", flipped(file, f2.body + 20), 2, f2.offset},
        {"a byte of a stored frame", flipped(storedFile, storedAt[0].body + 1500), 1,
         storedAt[0].offset},
        {"total length in the end record", flipped(file, end.offset + 1), 0, end.offset},
        {"checksum in the end record", flipped(file, file.size() - 3), 0, end.offset},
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

// A change anywhere, in a record, a coded frame, a stored frame or a checksum,
// is reported, or decodes to the very same bytes (an order setting the input
// never reaches codes it the same), never to other bytes.
TEST(Framed, AChangedByteAnywhereIsReported) {
    const Bytes input = concat({testinputs::textLike(2000, 11), testinputs::randomBytes(600, 12)});
    const Bytes file = compress(input, 1000, 1);
    bool stored = false;
    for (const Record& r : records(file)) stored |= r.tag == 2;
    ASSERT_TRUE(stored);
    zem::framed::RunSet kept;
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (std::uint8_t bit : {0x01, 0x80}) {
            SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(bit));
            Bytes changed = file;
            changed[at] ^= bit;
            Bytes back;
            if (zem::framed::decompressFramed(changed, 1, back, nullptr, &kept) ==
                FramedStatus::ok) {
                ASSERT_EQ(back, input);
            }
        }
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
