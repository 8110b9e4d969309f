// The framed file: an input of any length, from a file or a pipe, cut into
// blocks that are coded independently and in parallel, each block into one or
// more frames.
//
// Every frame holds a complete one-stream zem file made by ZemRun, unchanged, or
// the frame's bytes as they are, so the framed file adds nothing to the coding
// itself: it is a container of frames with their lengths and checksums, closed by
// the total length and a checksum of the whole. docs/format.md gives the layout
// of every version: a signature that no one-stream file can start with, a version
// byte, then records (frame, stored frame, end), each length checked against its
// range before anything is taken for it.
//
// A block ends a frame early where its model's node budget is spent and the data
// stops suiting the frozen model (FrameRule), so every frame codes what one model
// codes well; a frame that would not be smaller than its bytes is stored. Framed
// files written one after another decode as one input, each member closed by its
// own end record.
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
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zem/run/zem_run.h"

namespace zem {

// The memory a decoder may take for each block in flight unless the caller
// says otherwise: enough for every file the default settings write (a 256 MB
// block under a 1024 MB budget needs at most about 1.5 GB), below what a 32-bit budget
// and a 2 GB block could ask for.
inline constexpr std::uint64_t defaultMemoryLimitPerBlock = std::uint64_t{2304} << 20;
inline constexpr std::uint64_t noOutputLimit = std::numeric_limits<std::uint64_t>::max();

struct DecodeSettings {
    unsigned threads = 1;                    // blocks decoded at once, at least 1
    std::uint64_t memoryLimit = 0;           // bytes for everything the blocks hold; 0: the default
    std::uint64_t maxOutput = noOutputLimit; // raw bytes the file may stand for
};

// The memory limit a decode runs under: the one asked for, or the default per
// block in flight.
std::uint64_t memoryLimitOf(const DecodeSettings& settings);

// What decoding one block takes at most, from its record and header alone: the
// coded bytes held while it decodes, the text (written out from the run's own
// text, never copied), the node budget the header asks for, the secondary stages
// and the level counts.
std::uint64_t blockNeeds(std::uint64_t codedBytes, std::uint64_t rawBytes, std::int32_t blockBudget,
                         std::int32_t sseDepth);

} // namespace zem

namespace zem::framed {

inline constexpr std::uint8_t signature[4] = {0x5A, 0x45, 0x4D, 0xF1};
inline constexpr std::uint8_t formatVersion = 2; // what the writer writes
inline constexpr std::uint8_t firstVersion = 1;  // the oldest the reader reads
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
    std::uint32_t blockBytes = 64u << 20; // 1..largestBlock
    unsigned threads = 1;                 // blocks coded at once, at least 1
    FrameRule frames;                     // where a block's model is started afresh
    // When set, receives the cost in bits of every input byte, as PassHooks::byteCosts
    // gives it for each coded frame; a stored frame's bytes cost 8 each. The
    // records around the frames are not counted. It must hold the input's length.
    float* byteCosts = nullptr;
};

// Block sizes for an input of known length: as large as the memory cap allows,
// and split evenly so that each of `threads` threads gets a block. The size
// depends only on the length and the thread count asked for, so one command
// gives one file on every machine.
inline constexpr std::uint32_t largestDefaultBlock = 256u << 20;
inline constexpr std::uint32_t smallestSplitBlock = 1u << 20;
std::uint32_t blockBytesFor(std::uint64_t length, unsigned threads);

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
    overMemoryLimit, // a block needs more memory than the decoder may take
    overOutputLimit, // the file stands for more bytes than the caller accepts
};

// Where a framed file was found damaged, for the message that names it.
struct FrameFault {
    std::uint64_t frame = 0;  // 1-based index of the frame, 0 for the file's head or end
    std::uint64_t offset = 0; // byte offset of the record in the compressed file
    std::string what;         // what was wrong
    std::uint64_t needBytes = 0, limitBytes = 0; // a limit passed: what was needed, what is allowed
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
// `settings` bound the memory the blocks in flight take and the output the
// file may stand for (file_run.h says how).
FramedStatus decompressFramed(std::span<const std::uint8_t> alreadyRead, const ByteSource& source,
                              const ByteSink& sink, const DecodeSettings& settings,
                              FramedFigures& figures, FrameFault& fault,
                              const std::function<void()>& onWait, RunSet* runs = nullptr);

// Whole-buffer forms, for tests, fuzzers and library callers.
FramedStatus compressFramed(std::span<const std::uint8_t> input, const FramedSettings& settings,
                            std::vector<std::uint8_t>& output);
FramedStatus decompressFramed(std::span<const std::uint8_t> input, unsigned threads,
                              std::vector<std::uint8_t>& output, FrameFault* fault = nullptr,
                              RunSet* runs = nullptr);

} // namespace zem::framed
