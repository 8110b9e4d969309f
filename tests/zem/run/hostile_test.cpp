// Hostile compressed files: each claims more than it holds, or lies where a
// checksum cannot see, in the way that would make a careless decoder take
// gigabytes or run for hours. Every case goes through the zem program (as a
// file, or through a pipe that goes on with zeros) and through the C interface's
// decompression context, both under a memory limit.
// Each must fail with its own status, and the peak resident memory of the
// process that decoded it must stay within 64 MB of the limit it was given.
#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"
#include "zem.h"
#include "zem/run/zem_run.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t limitMegabytes = 100;
constexpr std::uint64_t megabyte = 1 << 20;
constexpr std::uint64_t slack = 64 * megabyte;
constexpr std::uint32_t largestRaw = (1u << 31) - 1;

void putLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}
void putVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(std::uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(std::uint8_t(value));
}
void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes framedHead(std::uint8_t version) {
    return {0x5A, 0x45, 0x4D, 0xF1, version};
}

// A one-stream header that announces `length` bytes coded under `budget`.
Bytes oneStreamHeader(std::uint32_t length, std::uint16_t budget) {
    Bytes h;
    putLe(h, length, 4);
    h.push_back('a');
    putLe(h, 257, 2);
    putLe(h, budget, 2);
    h.push_back(5);
    return h;
}

// A version 2 coded frame holding `raw` coded as a one-stream file under -m2 -o2,
// the settings that make a short frame smaller than its bytes.
Bytes codedFrame(const Bytes& raw) {
    zem::ZemRun run;
    Bytes file;
    if (run.encode(raw, {3, 2, 5}, file) != zem::RunStatus::ok || file.size() >= raw.size())
        throw std::runtime_error("the frame does not shrink");
    Bytes record{1};
    putVarint(record, raw.size());
    putVarint(record, file.size());
    putLe(record, XXH32(raw.data(), raw.size(), 0), 4);
    append(record, file);
    return record;
}

Bytes endRecord(std::uint64_t total, const Bytes& whole) {
    Bytes record{0};
    putVarint(record, total);
    putLe(record, XXH64(whole.data(), whole.size(), 0), 8);
    return record;
}

struct HostileCase {
    const char* what;
    Bytes bytes;             // the file, or what a pipe gives before its zeros
    bool pipeOfZeros;        // read from a pipe that goes on with zeros
    zem_status status;       // how the library must refuse it
    std::string programSays; // part of the program's message
};

std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> cases;
    const std::string overLimit = "the limit is " + std::to_string(limitMegabytes) + " MB";
    const std::string damaged = "Compressed file is damaged.";
    {
        Bytes f = framedHead(2);
        f.push_back(1);
        putVarint(f, largestRaw);
        putVarint(f, largestRaw - 1);
        putLe(f, 0, 4);
        append(f, oneStreamHeader(largestRaw, 1023));
        cases.push_back(
            {"a coded frame claims 2^31-1 bytes", f, true, ZEM_OVER_MEMORY_LIMIT, overLimit});
    }
    {
        Bytes f = framedHead(2);
        f.push_back(2);
        putVarint(f, largestRaw);
        putLe(f, 0, 4);
        cases.push_back(
            {"a stored frame claims 2^31-1 bytes", f, true, ZEM_OVER_MEMORY_LIMIT, overLimit});
    }
    {
        Bytes f = framedHead(1);
        f.push_back(1);
        putLe(f, 1000, 4);
        putLe(f, 0xFFFFFFFF, 4);
        putLe(f, 0, 8);
        cases.push_back({"a version 1 frame's coded length of 4 GiB from a pipe", f, true,
                         ZEM_DAMAGED, damaged});
    }
    {
        Bytes f = framedHead(1);
        f.push_back(1);
        putLe(f, largestRaw, 4);
        putLe(f, 0xFFFFFFFF, 4);
        putLe(f, 0, 8);
        append(f, oneStreamHeader(largestRaw, 1023));
        cases.push_back({"a version 1 frame of 2^31-1 bytes, 4 GiB coded, from a pipe", f, true,
                         ZEM_OVER_MEMORY_LIMIT, overLimit});
    }
    {
        // Thousands of valid frames, then an end record one byte out.
        const Bytes raw = bytesOf("abababababababababababababababababababab");
        const Bytes frame = codedFrame(raw);
        Bytes f = framedHead(2), whole;
        for (int i = 0; i < 3000; ++i) {
            append(f, frame);
            append(whole, raw);
        }
        append(f, endRecord(whole.size() + 1, whole));
        cases.push_back(
            {"3,000 tiny frames and an end record that lies", f, false, ZEM_DAMAGED, damaged});
    }
    {
        // The frame's checksum matches its bytes, but its header asks for the
        // largest node budget, which such a short frame never needs.
        const Bytes raw = bytesOf("abababababababababababababababababababab");
        Bytes frame = codedFrame(raw);
        // Tag, two one-byte lengths and the checksum; then the length, the first
        // byte and the order come before the budget.
        const std::size_t budgetAt = (1 + 1 + 1 + 4) + (4 + 1 + 2);
        frame[budgetAt] = 0xFE;
        frame[budgetAt + 1] = 0x07;
        Bytes f = framedHead(2);
        append(f, frame);
        append(f, endRecord(raw.size(), raw));
        cases.push_back({"a checksum that matches over a header asking for 2046 MB", f, false,
                         ZEM_OVER_MEMORY_LIMIT, overLimit});
    }
    {
        const Bytes raw = bytesOf("abababababababababababababababababababab");
        Bytes f = framedHead(2);
        append(f, codedFrame(raw));
        append(f, endRecord(std::uint64_t(1) << 62, raw));
        cases.push_back({"an end record claiming 2^62 bytes", f, false, ZEM_DAMAGED, damaged});
    }
    cases.push_back({"zeros from a pipe", {}, true, ZEM_DAMAGED, damaged});
    cases.push_back({"a one-stream header claiming 2^31-1 bytes, from a pipe",
                     oneStreamHeader(largestRaw, 1023), true, ZEM_OVER_MEMORY_LIMIT, overLimit});
    return cases;
}

TEST(HostileFiles, AreRefusedWithinTheirMemoryLimit) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.what);

        // The C interface, reading as from a pipe.
        const ChildOutcome library = runInChild([&] {
            struct Feed {
                const Bytes* bytes;
                std::size_t at;
                bool zeros;
            } feed{&c.bytes, 0, c.pipeOfZeros};
            const zem_read_function read = [](void* context, void* buffer, size_t size) {
                Feed& f = *static_cast<Feed*>(context);
                auto* dest = static_cast<std::uint8_t*>(buffer);
                const std::size_t early = std::min(size, f.bytes->size() - f.at);
                std::copy_n(f.bytes->begin() + std::ptrdiff_t(f.at), early, dest);
                f.at += early;
                if (early == size || !f.zeros) return early;
                std::fill(dest + early, dest + size, 0);
                return size;
            };
            const zem_write_function write = [](void*, const void*, size_t) { return 0; };
            zem_dctx* dctx = zem_dctx_create();
            if (!dctx || zem_dctx_set_parameter(dctx, ZEM_D_MEMORY_LIMIT_MEGABYTES,
                                                limitMegabytes) != ZEM_OK)
                return 255;
            const zem_status status = zem_dctx_decompress_stream(dctx, read, &feed, write, nullptr);
            zem_dctx_free(dctx);
            return int(status);
        });
        EXPECT_EQ(library.exitCode, int(c.status));

        // The program, from a file or a pipe.
        TempDir dir;
        const std::string limit = "/l" + std::to_string(limitMegabytes);
        RunResult program;
        if (c.pipeOfZeros) {
            program = runProgram(ZEM_PROGRAM, {"/q", "/d", limit, "-", "out"}, dir.path(),
                                 StandardInput{{}, c.bytes, true});
        } else {
            writeFile(dir / "in.zem", c.bytes);
            program = runProgram(ZEM_PROGRAM, {"/q", "/d", limit, "in.zem", "out"}, dir.path());
        }
        EXPECT_EQ(program.exitStatus, 1);
        EXPECT_NE(program.output.find(c.programSays), std::string::npos) << program.output;
        EXPECT_FALSE(holdsATemporary(dir.path()));
        EXPECT_FALSE(fs::exists(dir / "out"));

        std::printf("%-62s library %4llu MB, program %4llu MB\n", c.what,
                    (unsigned long long)(library.peakBytes >> 20),
                    (unsigned long long)(program.peakBytes >> 20));
        // Sanitizers keep shadow memory of their own beside the program's.
        if (!underAddressSanitizer) {
            EXPECT_LE(library.peakBytes, limitMegabytes * megabyte + slack);
            EXPECT_LE(program.peakBytes, limitMegabytes * megabyte + slack);
        }
    }
}

// The limit is what a file is held against, not a guess: the same file that is
// refused under a low limit decodes under one just large enough, and the
// program's message names both figures.
TEST(HostileFiles, TheMessageNamesTheNeedAndTheLimit) {
    TempDir dir;
    writeFile(dir / "notes.txt", testinputs::textLike(20000, 3));
    ASSERT_EQ(
        runProgram(ZEM_PROGRAM, {"/q", "/m40", "notes.txt", "notes.zem"}, dir.path()).exitStatus,
        0);
    const RunResult refused =
        runProgram(ZEM_PROGRAM, {"/q", "/d", "/l20", "notes.zem", "back"}, dir.path());
    EXPECT_EQ(refused.exitStatus, 1);
    // 40 node blocks (the root's and the 39 the header stores), the text, the
    // coded bytes, 5 stages and the level counts: 44 MB rounded up.
    EXPECT_NE(refused.output.find("the file needs 44 MB; the limit is 20 MB"), std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(dir / "back"));
    const RunResult decoded =
        runProgram(ZEM_PROGRAM, {"/q", "/d", "/l44", "notes.zem", "back"}, dir.path());
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.output;
    EXPECT_EQ(readFile(dir / "back"), readFile(dir / "notes.txt"));
}

} // namespace
