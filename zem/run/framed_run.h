// The framed file: an input of any length, from a file or a pipe, cut into
// blocks that are coded independently and in parallel.
//
// Every block becomes a complete one-stream zem file made by ZemRun, unchanged,
// so the framed file adds nothing to the coding itself: it is a container that
// records each block's raw length, coded length and checksum, and ends with the
// total length and a checksum of the whole. Layout, all little-endian:
//
//   signature   4 bytes  5A 45 4D F1 ("ZEM" and a byte >= 0x80: read as the
//                        length field of a one-stream file it gives 2^31 or
//                        more, a length no one-stream file can have)
//   version     1 byte   1
//   frames      each:    tag 1 (1 byte), raw length (4, 1..2^31-1),
//                        coded length (4), XXH64 of the raw bytes (8),
//                        then the one-stream file of the block
//   end record           tag 0 (1 byte), total raw length (8), XXH64 of the
//                        whole raw input (8); nothing may follow it
//
// Blocks are read, coded and written in order through a window of at most
// `threads` blocks in flight, so memory stays bounded by threads x (block +
// node budget) whatever the input's length, and a pipe works as well as a file.
// A decoder checks every field it reads; a lie in a length costs only the bytes
// that are really there, since coded bytes are read as they arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem/run/zem_run.h"

namespace zem::framed {

inline constexpr std::uint8_t signature[4] = {0x5A, 0x45, 0x4D, 0xF1};
inline constexpr std::uint8_t formatVersion = 1;
inline constexpr std::size_t signatureBytes = 4;
// The largest block: a block is coded as one one-stream file.
inline constexpr std::uint32_t largestBlock = largestText;
// What the block-size and thread settings may be, for the command line and the
// library alike. Blocks are set in whole megabytes below the largest block; the
// thread count bounds the window of blocks held in memory at once.
inline constexpr std::int32_t largestBlockMegabytes = 2047;
inline constexpr std::int32_t largestThreadCount = 256;
static_assert(std::uint64_t(largestBlockMegabytes) << 20 <= largestBlock,
              "a block of the largest size fits one one-stream file");

// Whether the first four bytes of a compressed file are the framed signature.
bool isFramed(std::span<const std::uint8_t> firstBytes);

// Where bytes come from and go to. read() fills up to `bytes` and returns how
// many it gave, 0 at the end of the input; `failed` tells an error from the end.
struct ByteSource {
    std::function<std::size_t(std::uint8_t* dest, std::size_t bytes)> read;
    std::function<bool()> failed;
};
// write() takes all bytes or returns false.
using ByteSink = std::function<bool(std::span<const std::uint8_t> bytes)>;

// Fills `dest` from `source` until `bytes` have come or the input ends; returns
// how many came. Pipes hand out less than asked for, so one read is not enough.
std::size_t readFully(const ByteSource& source, std::uint8_t* dest, std::size_t bytes);

// Appends everything left in `source` to `bytes`, a piece at a time (a
// one-stream file from a pipe is decoded whole); false when the source failed.
bool readToEnd(const ByteSource& source, std::vector<std::uint8_t>& bytes);

// The raw length a framed file announces, from its records alone (nothing is
// decoded); nullopt when the records do not walk cleanly to an agreeing end.
std::optional<std::uint64_t> framedRawLength(std::span<const std::uint8_t> file);

struct FramedSettings {
    Settings model;                       // order, budget and depth of every block
    std::uint32_t blockBytes = 16u << 20; // 1..largestBlock
    unsigned threads = 1;                 // blocks coded at once, at least 1
};

// Running figures over the whole input, updated by the coding threads and read
// by the driver's progress line at any time.
struct FramedFigures {
    std::atomic<std::uint64_t> position{0};   // raw bytes coded (or decoded) so far
    std::atomic<std::uint64_t> textLength{0}; // raw bytes read so far (the total when known)
    std::atomic<std::uint64_t> codedBytes{0}; // compressed bytes written (or consumed)
    std::atomic<std::uint32_t> pagesInUse{0}; // node pages of the largest block model
    std::atomic<std::uint32_t> freeNodeBytes{0};
};

enum class FramedStatus {
    ok,
    notEnoughMemory,
    blockRefused,
    damaged,
    readFailed,
    writeFailed,
};

// Where a framed file was found damaged, for the message that names it.
struct FrameFault {
    std::uint64_t frame = 0;  // 1-based index of the frame, 0 for the file's head or end
    std::uint64_t offset = 0; // byte offset of the record in the compressed file
    std::string what;         // what was wrong
};

// The runs that code the blocks in flight, block i by run i mod the thread count:
// when block i starts, block i minus that count has left the window, so its run is
// free. Runs are made as the first blocks need them and keep their memory, so a
// caller that codes many framed files can keep one set for all its calls and spare
// later files the page faults of fresh runs. One call at a time uses a set.
class RunSet {
  public:
    // Readies the set for a call with `threads` blocks in flight.
    void start(unsigned threads);
    // The run of the next block to start.
    ZemRun& next();

  private:
    std::vector<std::unique_ptr<ZemRun>> runs_; // made on first use, kept between calls
    unsigned inUse_ = 1;                        // runs the current call cycles through
    std::uint64_t started_ = 0;                 // blocks started in the current call
};

// Compresses everything `source` gives into a framed file written to `sink`.
// `onWait`, when given, is called about every 100 ms while the calling thread
// waits for a block (the driver prints its progress line there).
// `runs`, when given, codes the blocks; otherwise the call makes its own.
FramedStatus compressFramed(const ByteSource& source, const ByteSink& sink,
                            const FramedSettings& settings, FramedFigures& figures,
                            const std::function<void()>& onWait, RunSet* runs = nullptr);

// Decompresses a framed file; `alreadyRead` holds bytes of its start that the
// caller has taken from `source` to tell the kinds of file apart. Blocks go to
// `sink` in order, each as soon as it is done and checked; on damage, `fault`
// says where.
FramedStatus decompressFramed(std::span<const std::uint8_t> alreadyRead, const ByteSource& source,
                              const ByteSink& sink, unsigned threads, FramedFigures& figures,
                              FrameFault& fault, const std::function<void()>& onWait,
                              RunSet* runs = nullptr);

// Whole-buffer forms, for tests, fuzzers and library callers.
FramedStatus compressFramed(std::span<const std::uint8_t> input, const FramedSettings& settings,
                            std::vector<std::uint8_t>& output);
FramedStatus decompressFramed(std::span<const std::uint8_t> input, unsigned threads,
                              std::vector<std::uint8_t>& output, FrameFault* fault = nullptr,
                              RunSet* runs = nullptr);

} // namespace zem::framed
