// The framed file's reader, writer and the window of blocks in flight.
//
// One thread (the caller's) reads blocks, keeps the checksum of the whole and
// writes records in order; each block is coded on a thread of its own by a run of
// the call's RunSet (framed_run.h says which run is free when). The window is a
// queue of futures: the oldest is waited for and written before another block is read,
// which keeps the output in order and the memory bounded. Leaving early
// (damage, a failed write) destroys the queue, and a future of std::async waits
// for its thread, so no thread outlives the call.
//
// Checksums are XXH64 from the xxHash library (header only, inlined here):
// fast enough to vanish beside the coding, fixed by its published definition,
// and packaged by every distribution.
#include "zem/run/framed_run.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>

namespace zem::framed {
namespace {

constexpr std::uint8_t frameTag = 1;
constexpr std::uint8_t endTag = 0;
constexpr std::size_t frameHeadBytes = 1 + 4 + 4 + 8;
constexpr std::size_t endRecordBytes = 1 + 8 + 8;
// Coded bytes arrive in pieces of this size, so a coded length that lies costs
// only the bytes that are really there.
constexpr std::size_t readPiece = 1u << 20;

void putLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint64_t getLe(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(p[i]) << (8 * i);
    return value;
}

void raiseToAtLeast(std::atomic<std::uint32_t>& target, std::uint32_t value) {
    std::uint32_t seen = target.load();
    while (seen < value && !target.compare_exchange_weak(seen, value)) {
    }
}

FramedStatus statusOf(RunStatus status) {
    switch (status) {
    case RunStatus::ok:
        return FramedStatus::ok;
    case RunStatus::notEnoughMemory:
    case RunStatus::tooLarge:
        return FramedStatus::notEnoughMemory;
    case RunStatus::blockRefused:
        return FramedStatus::blockRefused;
    case RunStatus::damaged:
        return FramedStatus::damaged;
    case RunStatus::readFailed:
        return FramedStatus::readFailed;
    }
    return FramedStatus::damaged;
}

// Runs one block through a ZemRun of its own, moving the shared figures along
// at every progress step the pass offers.
template <class Pass>
RunStatus runBlock(ZemRun& run, FramedFigures& figures, std::uint32_t length, Pass pass) {
    std::uint32_t reported = 0;
    PassHooks hooks;
    hooks.progressStep = [&](std::uint32_t p) {
        figures.position += p - reported;
        reported = p;
        raiseToAtLeast(figures.pagesInUse, run.figures().pagesInUse);
    };
    const RunStatus status = pass(hooks);
    figures.position += length - reported;
    raiseToAtLeast(figures.pagesInUse, run.figures().pagesInUse);
    raiseToAtLeast(figures.freeNodeBytes, run.freeNodeBytes());
    return status;
}

struct EncodedBlock {
    FramedStatus status = FramedStatus::ok;
    std::uint32_t rawLength = 0;
    std::uint64_t checksum = 0;
    std::vector<std::uint8_t> coded; // a complete one-stream file
};

EncodedBlock encodeBlock(ZemRun& run, std::vector<std::uint8_t> raw, Settings settings,
                         FramedFigures& figures) {
    EncodedBlock block;
    block.rawLength = std::uint32_t(raw.size());
    block.checksum = XXH64(raw.data(), raw.size(), 0);
    block.status = statusOf(runBlock(run, figures, block.rawLength, [&](const PassHooks& hooks) {
        return run.encode(raw, settings, block.coded, hooks);
    }));
    return block;
}

struct DecodedBlock {
    FramedStatus status = FramedStatus::ok;
    std::string what;               // why a damaged block is damaged
    std::vector<std::uint8_t> text; // the block's raw bytes once checked
};

DecodedBlock decodeBlock(ZemRun& run, std::vector<std::uint8_t> coded, std::uint32_t rawLength,
                         std::uint64_t checksum, FramedFigures& figures) {
    DecodedBlock block;
    const RunStatus status = runBlock(
        run, figures, rawLength, [&](const PassHooks& hooks) { return run.decode(coded, hooks); });
    coded = {};
    block.status = statusOf(status);
    if (status == RunStatus::damaged) block.what = "the block does not decode";
    if (status != RunStatus::ok) return block;
    const std::span<const std::uint8_t> text = run.text();
    if (XXH64(text.data(), text.size(), 0) != checksum) {
        block.status = FramedStatus::damaged;
        block.what = "the block's checksum does not match";
        return block;
    }
    block.text.assign(text.begin(), text.end());
    return block;
}

// Waits for the oldest block, offering the caller a moment every 100 ms.
template <class T>
T awaitOldest(std::deque<std::future<T>>& window, const std::function<void()>& onWait) {
    while (window.front().wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (onWait) onWait();
    T result = window.front().get();
    window.pop_front();
    return result;
}

// Reads from the bytes the caller already took, then from the source, counting
// the offset in the compressed file.
struct RecordReader {
    std::span<const std::uint8_t> pending;
    const ByteSource& source;
    std::uint64_t offset = 0;

    // Fills `dest` with exactly `bytes` bytes; false at an early end.
    bool take(std::uint8_t* dest, std::size_t bytes) {
        const std::size_t early = std::min(bytes, pending.size());
        if (early > 0) {
            std::memcpy(dest, pending.data(), early);
            pending = pending.subspan(early);
        }
        const std::size_t got = early + readFully(source, dest + early, bytes - early);
        offset += got;
        return got == bytes;
    }
};

} // namespace

std::size_t readFully(const ByteSource& source, std::uint8_t* dest, std::size_t bytes) {
    std::size_t got = 0;
    while (got < bytes) {
        const std::size_t n = source.read(dest + got, bytes - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool readToEnd(const ByteSource& source, std::vector<std::uint8_t>& bytes) {
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + readPiece);
        const std::size_t n = readFully(source, bytes.data() + at, readPiece);
        bytes.resize(at + n);
        if (n < readPiece) break;
    }
    return !(source.failed && source.failed());
}

std::optional<std::uint64_t> framedRawLength(std::span<const std::uint8_t> file) {
    if (!isFramed(file) || file.size() < signatureBytes + 1) return std::nullopt;
    std::size_t at = signatureBytes + 1;
    std::uint64_t sum = 0;
    while (at < file.size() && file[at] == frameTag) {
        if (file.size() - at < frameHeadBytes) return std::nullopt;
        sum += getLe(&file[at + 1], 4);
        const std::uint64_t coded = getLe(&file[at + 5], 4);
        if (coded > file.size() - at - frameHeadBytes) return std::nullopt;
        at += frameHeadBytes + std::size_t(coded);
    }
    // The end record closes the file, and its total must agree with the frames.
    if (at >= file.size() || file[at] != endTag || file.size() - at != endRecordBytes ||
        getLe(&file[at + 1], 8) != sum)
        return std::nullopt;
    return sum;
}

bool isFramed(std::span<const std::uint8_t> firstBytes) {
    return firstBytes.size() >= signatureBytes &&
           std::memcmp(firstBytes.data(), signature, signatureBytes) == 0;
}

void RunSet::start(unsigned threads) {
    inUse_ = std::max(1u, threads);
    if (runs_.size() < inUse_) runs_.resize(inUse_);
    started_ = 0;
}

ZemRun& RunSet::next() {
    std::unique_ptr<ZemRun>& run = runs_[std::size_t(started_++ % inUse_)];
    if (!run) run = std::make_unique<ZemRun>();
    return *run;
}

FramedStatus compressFramed(const ByteSource& source, const ByteSink& sink,
                            const FramedSettings& settings, FramedFigures& figures,
                            const std::function<void()>& onWait, RunSet* callerRuns) {
    const unsigned threads = std::max(1u, settings.threads);
    const std::uint32_t blockBytes =
        std::clamp<std::uint32_t>(settings.blockBytes, 1, largestBlock);

    std::vector<std::uint8_t> record(signature, signature + signatureBytes);
    record.push_back(formatVersion);
    if (!sink(record)) return FramedStatus::writeFailed;
    figures.codedBytes += record.size();

    XXH64_state_t whole;
    XXH64_reset(&whole, 0);
    std::uint64_t total = 0;
    RunSet ownRuns; // before the window: its threads use the runs
    RunSet& runs = callerRuns ? *callerRuns : ownRuns;
    runs.start(threads);
    std::deque<std::future<EncodedBlock>> window;
    bool atEnd = false;
    for (;;) {
        while (!atEnd && window.size() < threads) {
            // The block grows as bytes arrive, so a short input never pays for a
            // large block size.
            std::vector<std::uint8_t> raw;
            std::size_t got = 0;
            while (got < blockBytes && !atEnd) {
                const std::size_t piece = std::min<std::size_t>(readPiece, blockBytes - got);
                raw.resize(got + piece);
                const std::size_t n = readFully(source, raw.data() + got, piece);
                got += n;
                atEnd = n < piece;
            }
            raw.resize(got);
            if (source.failed && source.failed()) return FramedStatus::readFailed;
            if (got == 0) break;
            XXH64_update(&whole, raw.data(), got);
            total += got;
            figures.textLength += got;
            window.push_back(std::async(std::launch::async, encodeBlock, std::ref(runs.next()),
                                        std::move(raw), settings.model, std::ref(figures)));
        }
        if (window.empty()) break;
        const EncodedBlock block = awaitOldest(window, onWait);
        if (block.status != FramedStatus::ok) return block.status;
        record.clear();
        record.push_back(frameTag);
        putLe(record, block.rawLength, 4);
        putLe(record, block.coded.size(), 4);
        putLe(record, block.checksum, 8);
        if (!sink(record) || !sink(block.coded)) return FramedStatus::writeFailed;
        figures.codedBytes += record.size() + block.coded.size();
    }
    record.clear();
    record.push_back(endTag);
    putLe(record, total, 8);
    putLe(record, XXH64_digest(&whole), 8);
    if (!sink(record)) return FramedStatus::writeFailed;
    figures.codedBytes += record.size();
    return FramedStatus::ok;
}

FramedStatus decompressFramed(std::span<const std::uint8_t> alreadyRead, const ByteSource& source,
                              const ByteSink& sink, unsigned threads, FramedFigures& figures,
                              FrameFault& fault, const std::function<void()>& onWait,
                              RunSet* callerRuns) {
    threads = std::max(1u, threads);
    RecordReader in{alreadyRead, source};
    auto damaged = [&](std::uint64_t frame, std::uint64_t offset, std::string what) {
        fault = {frame, offset, std::move(what)};
        return FramedStatus::damaged;
    };
    // A read that ends early is damage, unless the source failed.
    auto cutShort = [&](std::uint64_t frame, std::uint64_t offset) {
        if (source.failed && source.failed()) return FramedStatus::readFailed;
        return damaged(frame, offset, "the file ends inside this record");
    };

    std::uint8_t head[signatureBytes + 1];
    if (!in.take(head, sizeof head)) return cutShort(0, 0);
    if (!isFramed(head)) return damaged(0, 0, "no framed signature");
    if (head[signatureBytes] != formatVersion)
        return damaged(0, signatureBytes,
                       "unknown version " + std::to_string(head[signatureBytes]));

    struct InFlight {
        std::uint64_t frame, offset;
    };
    RunSet ownRuns; // before the window: its threads use the runs
    RunSet& runs = callerRuns ? *callerRuns : ownRuns;
    runs.start(threads);
    std::deque<std::future<DecodedBlock>> window;
    std::deque<InFlight> places; // where each block in the window came from
    XXH64_state_t whole;
    XXH64_reset(&whole, 0);
    std::uint64_t total = 0;
    std::uint64_t frame = 0;
    bool endSeen = false;
    std::uint8_t endRecord[endRecordBytes - 1];
    std::uint64_t endOffset = 0;
    // The first damage found in the reading is reported only after the blocks
    // before it, which may be damaged too and come first.
    FramedStatus readStatus = FramedStatus::ok;
    FrameFault readFault;

    for (;;) {
        while (!endSeen && readStatus == FramedStatus::ok && window.size() < threads) {
            const std::uint64_t offset = in.offset;
            std::uint8_t tag = 0;
            FrameFault here;
            FramedStatus status = FramedStatus::ok;
            if (!in.take(&tag, 1)) {
                status = cutShort(frame + 1, offset);
            } else if (tag == endTag) {
                endOffset = offset;
                if (!in.take(endRecord, sizeof endRecord))
                    status = cutShort(0, offset);
                else
                    endSeen = true;
            } else if (tag != frameTag) {
                status = damaged(frame + 1, offset, "unknown record " + std::to_string(tag));
            } else {
                ++frame;
                std::uint8_t fields[frameHeadBytes - 1];
                if (!in.take(fields, sizeof fields)) {
                    status = cutShort(frame, offset);
                } else {
                    const auto rawLength = std::uint32_t(getLe(fields, 4));
                    const auto codedLength = std::uint32_t(getLe(fields + 4, 4));
                    const std::uint64_t checksum = getLe(fields + 8, 8);
                    std::vector<std::uint8_t> coded;
                    bool complete = rawLength != 0 && rawLength <= largestBlock;
                    while (coded.size() < codedLength && complete) {
                        const std::size_t piece =
                            std::min<std::size_t>(readPiece, codedLength - coded.size());
                        coded.resize(coded.size() + piece);
                        complete = in.take(coded.data() + coded.size() - piece, piece);
                    }
                    if (rawLength == 0 || rawLength > largestBlock)
                        status = damaged(frame, offset, "a raw length out of range");
                    else if (!complete)
                        status = cutShort(frame, offset);
                    else if (codedLength < 4 || getLe(coded.data(), 4) != rawLength)
                        status = damaged(frame, offset, "the lengths of the frame disagree");
                    else {
                        places.push_back({frame, offset});
                        window.push_back(std::async(std::launch::async, decodeBlock,
                                                    std::ref(runs.next()), std::move(coded),
                                                    rawLength, checksum, std::ref(figures)));
                        figures.textLength += rawLength;
                    }
                }
            }
            if (status != FramedStatus::ok) {
                readStatus = status;
                readFault = fault;
            }
        }
        if (window.empty()) break;
        const DecodedBlock block = awaitOldest(window, onWait);
        const InFlight place = places.front();
        places.pop_front();
        if (block.status == FramedStatus::damaged)
            return damaged(place.frame, place.offset, block.what);
        if (block.status != FramedStatus::ok) return block.status;
        if (!sink(block.text)) return FramedStatus::writeFailed;
        XXH64_update(&whole, block.text.data(), block.text.size());
        total += block.text.size();
        figures.codedBytes = in.offset;
    }
    if (readStatus != FramedStatus::ok) {
        fault = readFault;
        return readStatus;
    }
    if (getLe(endRecord, 8) != total)
        return damaged(0, endOffset, "the total length does not match the frames");
    if (getLe(endRecord + 8, 8) != XXH64_digest(&whole))
        return damaged(0, endOffset, "the checksum of the whole does not match");
    std::uint8_t extra = 0;
    if (in.take(&extra, 1)) return damaged(0, in.offset - 1, "bytes follow the end record");
    if (source.failed && source.failed()) return FramedStatus::readFailed;
    figures.codedBytes = in.offset;
    return FramedStatus::ok;
}

namespace {

ByteSource sourceOf(std::span<const std::uint8_t>& input) {
    ByteSource source;
    source.read = [&input](std::uint8_t* dest, std::size_t bytes) {
        const std::size_t n = std::min(bytes, input.size());
        if (n > 0) std::memcpy(dest, input.data(), n);
        input = input.subspan(n);
        return n;
    };
    return source;
}

ByteSink sinkOf(std::vector<std::uint8_t>& output) {
    return [&output](std::span<const std::uint8_t> bytes) {
        output.insert(output.end(), bytes.begin(), bytes.end());
        return true;
    };
}

} // namespace

FramedStatus compressFramed(std::span<const std::uint8_t> input, const FramedSettings& settings,
                            std::vector<std::uint8_t>& output) {
    output.clear();
    FramedFigures figures;
    return compressFramed(sourceOf(input), sinkOf(output), settings, figures, {});
}

FramedStatus decompressFramed(std::span<const std::uint8_t> input, unsigned threads,
                              std::vector<std::uint8_t>& output, FrameFault* fault, RunSet* runs) {
    output.clear();
    FramedFigures figures;
    FrameFault ignored;
    return decompressFramed({}, sourceOf(input), sinkOf(output), threads, figures,
                            fault ? *fault : ignored, {}, runs);
}

} // namespace zem::framed
