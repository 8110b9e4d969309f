// The framed file's reader, writer and the window of blocks in flight.
//
// One thread (the caller's) reads blocks, keeps the checksum of the whole and
// writes records in order; each block is coded on one of the call's worker
// threads (workers.h) by a run of the call's RunSet (framed_run.h says which run is
// free when). The window is a queue of futures: the oldest is waited for and
// written before another block is read, which keeps the output in order and the
// memory bounded. Leaving early (damage, a failed write) destroys the window and
// then the workers, which wait for the jobs under way, so no thread outlives the call.
//
// Checksums are XXH32 and XXH64 from the xxHash library (header only, inlined
// here): fast enough to vanish beside the coding, fixed by their published
// definitions, and packaged by every distribution.
#include "zem/run/framed_run.h"

#include "zem/run/workers.h"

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

constexpr std::uint8_t endTag = 0;
constexpr std::uint8_t frameTag = 1;
constexpr std::uint8_t storedTag = 2; // version 2 on
constexpr std::size_t version1FrameHead = 1 + 4 + 4 + 8;
constexpr std::size_t version1EndRecord = 1 + 8 + 8;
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

// Lengths in version 2 are varints: seven bits a byte, low bits first, the top
// bit set on every byte but the last. A small file's lengths take a byte or two.
void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(std::uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(std::uint8_t(value));
}

// Reads a varint through `take` (one byte a call, false at the end). Only the
// writer's shortest form is accepted, so one number has one spelling and a
// damaged length cannot hide behind padding. nullopt on damage or an early end;
// `ended` tells the two apart.
template <class TakeByte> std::optional<std::uint64_t> takeVarint(TakeByte take, bool& ended) {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        std::uint8_t byte = 0;
        if (!take(byte)) {
            ended = true;
            return std::nullopt;
        }
        if (shift == 63 && byte > 1) return std::nullopt;
        value |= std::uint64_t(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            if (byte == 0 && shift > 0) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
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

// Moves the shared figures along for a block's run: positions the run reports
// are counted from `start` within the block, and only forward, since a frame
// that ends early reports a window past its end.
struct BlockProgress {
    ZemRun& run;
    FramedFigures& figures;
    std::uint64_t reported = 0; // block bytes already added to figures.position

    PassHooks hooksFrom(std::uint64_t start) {
        PassHooks hooks;
        hooks.progressStep = [this, start](std::uint32_t p) {
            advanceTo(start + p);
            raiseToAtLeast(figures.pagesInUse, run.figures().pagesInUse);
        };
        return hooks;
    }
    void advanceTo(std::uint64_t position) {
        if (position <= reported) return;
        figures.position += position - reported;
        reported = position;
    }
    void frameDone(std::uint64_t end) {
        advanceTo(end);
        raiseToAtLeast(figures.pagesInUse, run.figures().pagesInUse);
        raiseToAtLeast(figures.freeNodeBytes, run.freeNodeBytes());
    }
};

struct EncodedFrame {
    std::uint32_t rawLength = 0; // the frame's bytes, which follow the block's earlier frames
    std::uint32_t checksum = 0;  // XXH32 of those bytes
    bool stored = false;         // kept as they are: coding would not shrink them
    // The one-stream file of those bytes, or the bytes themselves when stored.
    std::vector<std::uint8_t> body;
};

struct EncodedBlock {
    FramedStatus status = FramedStatus::ok;
    std::vector<EncodedFrame> frames;
};

// Codes a block as frames: each one the longest start of the rest that one model
// codes under the rule, stored instead when its file would not be smaller.
// The block's bytes are held once: each frame's run takes the rest of the block
// into its text and lets the caller's copy go, and a frame that ends before the
// block does gives its model's memory back and hands on what follows its cut from
// that text.
EncodedBlock encodeBlock(ZemRun& run, std::vector<std::uint8_t> raw, Settings settings,
                         FrameRule rule, FramedFigures& figures, float* costs) {
    EncodedBlock block;
    BlockProgress progress{run, figures};
    std::vector<std::uint8_t> rest = std::move(raw); // the bytes no frame holds yet
    std::size_t start = 0;                           // where `rest` begins in the block
    while (!rest.empty()) {
        EncodedFrame frame;
        std::uint32_t taken = 0;
        PassHooks hooks = progress.hooksFrom(start);
        if (costs) hooks.byteCosts = costs + start;
        const RunStatus status = run.encodeFrame(rest, settings, rule, frame.body, taken, hooks);
        if (status != RunStatus::ok) {
            block.status = statusOf(status);
            return block;
        }
        // The run's text holds the frame's bytes and, past `taken`, the rest.
        const std::span<const std::uint8_t> text = run.text();
        frame.rawLength = taken;
        frame.checksum = XXH32(text.data(), taken, 0);
        if (frame.body.size() >= taken) {
            frame.stored = true;
            frame.body.assign(text.begin(), text.begin() + taken);
            if (costs) std::fill(costs + start, costs + start + taken, 8.0f);
        }
        start += taken;
        progress.frameDone(start); // reads the model's figures, so before it goes
        // After a cut, the spent model's memory goes back before the rest is
        // copied out, or the copy would sit beside it at the run's peak.
        if (taken < text.size()) run.releaseModel();
        rest.assign(text.begin() + taken, text.end());
        block.frames.push_back(std::move(frame));
    }
    return block;
}

// How a frame's bytes are checked: version 1 keeps XXH64, version 2 XXH32.
std::uint64_t checksumOf(std::span<const std::uint8_t> bytes, std::uint8_t version) {
    return version == firstVersion ? XXH64(bytes.data(), bytes.size(), 0)
                                   : XXH32(bytes.data(), bytes.size(), 0);
}

// A frame's bytes as they leave the decoder. A coded frame's stay in its run's
// text rather than in a copy beside the model: the window never hands a run a
// new frame before the frames ahead of it are written (a run is taken again only
// after as many newer frames as there are runs, and the window holds fewer), so
// the text is still there when its turn comes.
struct DecodedBlock {
    FramedStatus status = FramedStatus::ok;
    std::string what;                    // why a damaged block is damaged
    std::vector<std::uint8_t> stored;    // a stored frame's bytes, read from the file
    std::span<const std::uint8_t> inRun; // a coded frame's bytes, in its run's text

    std::span<const std::uint8_t> text() const {
        return inRun.empty() ? std::span<const std::uint8_t>(stored) : inRun;
    }
};

// Hands a frame's bytes on only when they match the checksum the frame carries.
DecodedBlock checked(DecodedBlock block, std::uint64_t checksum, std::uint8_t version) {
    if (checksumOf(block.text(), version) != checksum) {
        DecodedBlock damaged;
        damaged.status = FramedStatus::damaged;
        damaged.what = "the block's checksum does not match";
        return damaged;
    }
    return block;
}

DecodedBlock decodeBlock(ZemRun& run, std::vector<std::uint8_t> coded, std::uint32_t rawLength,
                         std::uint64_t checksum, std::uint8_t version, FramedFigures& figures) {
    BlockProgress progress{run, figures};
    const RunStatus status = run.decode(coded, progress.hooksFrom(0));
    progress.frameDone(rawLength);
    std::vector<std::uint8_t>().swap(coded); // `= {}` would keep its memory
    DecodedBlock block;
    if (status != RunStatus::ok) {
        block.status = statusOf(status);
        if (status == RunStatus::damaged) block.what = "the block does not decode";
        return block;
    }
    block.inRun = run.text();
    return checked(std::move(block), checksum, version);
}

// A stored frame needs no run: it is checked where it is read.
DecodedBlock checkStored(std::vector<std::uint8_t> raw, std::uint64_t checksum,
                         std::uint8_t version, FramedFigures& figures) {
    figures.position += raw.size();
    DecodedBlock block;
    block.stored = std::move(raw);
    return checked(std::move(block), checksum, version);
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
    std::optional<std::uint64_t> varint(bool& ended) {
        return takeVarint([this](std::uint8_t& byte) { return take(&byte, 1); }, ended);
    }
    // Reads until `dest` holds `bytes` bytes, a piece at a time. The length has
    // been held against the memory limit; reserving it takes address space, and
    // the pages follow what really arrives.
    // What `dest` holds already counts: the rest is appended.
    bool takeGrowing(std::vector<std::uint8_t>& dest, std::uint64_t bytes) {
        dest.reserve(std::size_t(bytes));
        while (dest.size() < bytes) {
            const std::size_t piece =
                std::size_t(std::min<std::uint64_t>(readPiece, bytes - dest.size()));
            dest.resize(dest.size() + piece);
            if (!take(dest.data() + dest.size() - piece, piece)) return false;
        }
        return true;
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

// Walks the records of one member from `at` (just past its version byte) to the
// end of its end record; nullopt when they do not walk cleanly to an agreeing end.
// Whether a coded frame's body at `at` is a one-stream file that the decoder
// would start on: its header readable, holding the frame's raw length, and its
// length one the encoder can write.
bool frameBodyFits(std::span<const std::uint8_t> file, std::size_t at, std::uint64_t raw,
                   std::uint64_t coded) {
    const std::optional<OneStreamHeader> inner = readOneStreamHeader(file.subspan(at, coded));
    return inner && inner->length == raw && lengthFits(*inner, coded);
}

std::optional<std::size_t> walkMember(std::span<const std::uint8_t> file, std::size_t at,
                                      std::uint8_t version, std::uint64_t& sum) {
    std::uint64_t memberSum = 0;
    const auto remaining = [&] { return file.size() - at; };
    if (version == firstVersion) {
        while (at < file.size() && file[at] == frameTag) {
            if (remaining() < version1FrameHead) return std::nullopt;
            const std::uint64_t raw = getLe(&file[at + 1], 4);
            const std::uint64_t coded = getLe(&file[at + 5], 4);
            if (raw == 0 || raw > largestBlock || coded > remaining() - version1FrameHead ||
                !frameBodyFits(file, at + version1FrameHead, raw, coded))
                return std::nullopt;
            memberSum += raw;
            at += version1FrameHead + std::size_t(coded);
        }
        if (remaining() < version1EndRecord || file[at] != endTag ||
            getLe(&file[at + 1], 8) != memberSum)
            return std::nullopt;
        sum += memberSum;
        return at + version1EndRecord;
    }
    bool ended = false;
    const auto varint = [&]() {
        return takeVarint(
            [&](std::uint8_t& byte) {
                if (at >= file.size()) return false;
                byte = file[at++];
                return true;
            },
            ended);
    };
    for (;;) {
        if (at >= file.size()) return std::nullopt;
        const std::uint8_t tag = file[at++];
        if (tag == endTag) {
            const std::optional<std::uint64_t> total = varint();
            if (!total || *total != memberSum || remaining() < 8) return std::nullopt;
            sum += memberSum;
            return at + 8;
        }
        if (tag != frameTag && tag != storedTag) return std::nullopt;
        const std::optional<std::uint64_t> raw = varint();
        const std::optional<std::uint64_t> coded = tag == frameTag ? varint() : raw;
        if (!raw || !coded || *raw == 0 || *raw > largestBlock || *coded > remaining() ||
            remaining() - *coded < 4 ||
            (tag == frameTag && (*coded >= *raw || !frameBodyFits(file, at + 4, *raw, *coded))))
            return std::nullopt;
        memberSum += *raw;
        at += 4 + std::size_t(*coded);
    }
}

std::optional<std::uint64_t> framedRawLength(std::span<const std::uint8_t> file) {
    std::uint64_t sum = 0;
    std::size_t at = 0;
    do {
        if (!isFramed(file.subspan(at)) || file.size() - at < signatureBytes + 1)
            return std::nullopt;
        const std::uint8_t version = file[at + signatureBytes];
        if (version < firstVersion || version > formatVersion) return std::nullopt;
        const std::optional<std::size_t> end =
            walkMember(file, at + signatureBytes + 1, version, sum);
        if (!end) return std::nullopt;
        at = *end;
    } while (at < file.size());
    return sum;
}

bool isFramed(std::span<const std::uint8_t> firstBytes) {
    return firstBytes.size() >= signatureBytes &&
           std::memcmp(firstBytes.data(), signature, signatureBytes) == 0;
}

std::uint32_t blockBytesFor(std::uint64_t length, unsigned threads) {
    const auto blocksOf = [length](std::uint64_t size) { return (length + size - 1) / size; };
    // As many blocks as threads, but none below the smallest split (a thread
    // without a block costs less than blocks too short to teach their models
    // anything), and as many more as the memory cap needs.
    const std::uint64_t forThreads = std::min<std::uint64_t>(
        std::max(1u, threads), std::max<std::uint64_t>(1, blocksOf(smallestSplitBlock)));
    const std::uint64_t blocks = std::max(forThreads, blocksOf(largestDefaultBlock));
    return std::uint32_t(
        std::clamp<std::uint64_t>((length + blocks - 1) / blocks, 1, largestDefaultBlock));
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
    Workers workers(threads); // after the runs, which its jobs use, and before the window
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
            float* const costs = settings.byteCosts ? settings.byteCosts + (total - got) : nullptr;
            window.push_back(workers.submit(
                [&run = runs.next(), raw = std::move(raw), &settings, &figures, costs]() mutable {
                    return encodeBlock(run, std::move(raw), settings.model, settings.frames,
                                       figures, costs);
                }));
        }
        if (window.empty()) break;
        const EncodedBlock block = awaitOldest(window, onWait);
        if (block.status != FramedStatus::ok) return block.status;
        for (const EncodedFrame& frame : block.frames) {
            record.clear();
            record.push_back(frame.stored ? storedTag : frameTag);
            putVarint(record, frame.rawLength);
            if (!frame.stored) putVarint(record, frame.body.size());
            putLe(record, frame.checksum, 4);
            if (!sink(record) || !sink(frame.body)) return FramedStatus::writeFailed;
            figures.codedBytes += record.size() + frame.body.size();
        }
    }
    record.clear();
    record.push_back(endTag);
    putVarint(record, total);
    putLe(record, XXH64_digest(&whole), 8);
    if (!sink(record)) return FramedStatus::writeFailed;
    figures.codedBytes += record.size();
    return FramedStatus::ok;
}

FramedStatus decompressFramed(std::span<const std::uint8_t> alreadyRead, const ByteSource& source,
                              const ByteSink& sink, const DecodeSettings& settings,
                              FramedFigures& figures, FrameFault& fault,
                              const std::function<void()>& onWait, RunSet* callerRuns) {
    const unsigned threads = std::max(1u, settings.threads);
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

    struct InFlight {
        std::uint64_t frame, offset;
        std::uint64_t need; // memory the block holds until it is written
    };
    // What the blocks in flight may hold together, and what the file may stand
    // for: each frame's needs are known from its record and its header, so a
    // frame is refused, or waits for the blocks before it, before its body is read.
    const std::uint64_t limit = memoryLimitOf(settings);
    std::uint64_t held = 0;      // needs of the blocks in the window
    std::uint64_t announced = 0; // raw bytes of the frames taken so far, across members
    RunSet ownRuns;              // before the window: its threads use the runs
    RunSet& runs = callerRuns ? *callerRuns : ownRuns;
    runs.start(threads);
    Workers workers(threads); // after the runs, which its jobs use, and before the window
    std::deque<std::future<DecodedBlock>> window;
    std::deque<InFlight> places; // where each block in the window came from
    std::uint64_t frame = 0;     // frames so far, counted across members

    // Each pass of this loop decodes one member: files written one after another
    // decode as the concatenation of their inputs.
    for (bool firstMember = true;; firstMember = false) {
        const std::uint64_t memberOffset = in.offset;
        std::uint8_t head[signatureBytes + 1];
        if (!firstMember) {
            // Only the end of the input, or another member, may follow an end record.
            std::uint8_t next = 0;
            if (!in.take(&next, 1)) break;
            head[0] = next;
            if (next != signature[0])
                return damaged(0, memberOffset, "bytes follow the end record");
            if (!in.take(head + 1, sizeof head - 1)) return cutShort(0, memberOffset);
            if (!isFramed(head)) return damaged(0, memberOffset, "bytes follow the end record");
        } else {
            if (!in.take(head, sizeof head)) return cutShort(0, 0);
            if (!isFramed(head)) return damaged(0, 0, "no framed signature");
        }
        const std::uint8_t version = head[signatureBytes];
        if (version < firstVersion || version > formatVersion)
            return damaged(0, memberOffset + signatureBytes,
                           "unknown version " + std::to_string(version));

        XXH64_state_t whole;
        XXH64_reset(&whole, 0);
        std::uint64_t total = 0;
        bool endSeen = false;
        std::uint64_t endTotal = 0, endChecksum = 0, endOffset = 0;
        // The first damage found in the reading is reported only after the blocks
        // before it, which may be damaged too and come first.
        FramedStatus readStatus = FramedStatus::ok;
        FrameFault readFault;

        // A frame whose record and header have been read, its body not yet.
        struct PendingFrame {
            std::uint64_t frame = 0, offset = 0;
            std::uint64_t rawLength = 0, codedLength = 0, checksum = 0;
            bool stored = false;
            std::vector<std::uint8_t> body; // the header of a coded frame's file so far
            std::uint64_t need = 0;
        };
        std::optional<PendingFrame> pending;

        // Reads one record up to its body; a frame becomes `pending`, the end is noted.
        auto readHead = [&]() -> FramedStatus {
            const std::uint64_t offset = in.offset;
            std::uint8_t tag = 0;
            bool ended = false;
            if (!in.take(&tag, 1)) return cutShort(frame + 1, offset);
            if (tag == endTag) {
                endOffset = offset;
                if (version == firstVersion) {
                    std::uint8_t fields[version1EndRecord - 1];
                    if (!in.take(fields, sizeof fields)) return cutShort(0, offset);
                    endTotal = getLe(fields, 8);
                    endChecksum = getLe(fields + 8, 8);
                } else {
                    const std::optional<std::uint64_t> length = in.varint(ended);
                    if (!length)
                        return ended ? cutShort(0, offset)
                                     : damaged(0, offset, "a length out of range");
                    std::uint8_t sum[8];
                    if (!in.take(sum, sizeof sum)) return cutShort(0, offset);
                    endTotal = *length;
                    endChecksum = getLe(sum, 8);
                }
                endSeen = true;
                return FramedStatus::ok;
            }
            const bool stored = version != firstVersion && tag == storedTag;
            if (tag != frameTag && !stored)
                return damaged(frame + 1, offset, "unknown record " + std::to_string(tag));
            ++frame;
            PendingFrame p;
            p.frame = frame;
            p.offset = offset;
            p.stored = stored;
            if (version == firstVersion) {
                std::uint8_t fields[version1FrameHead - 1];
                if (!in.take(fields, sizeof fields)) return cutShort(frame, offset);
                p.rawLength = getLe(fields, 4);
                p.codedLength = getLe(fields + 4, 4);
                p.checksum = getLe(fields + 8, 8);
            } else {
                const std::optional<std::uint64_t> raw = in.varint(ended);
                const std::optional<std::uint64_t> coded = raw && !stored ? in.varint(ended) : raw;
                std::uint8_t sum[4];
                if (!raw || !coded)
                    return ended ? cutShort(frame, offset)
                                 : damaged(frame, offset, "a length out of range");
                if (!in.take(sum, sizeof sum)) return cutShort(frame, offset);
                p.rawLength = *raw;
                p.codedLength = *coded;
                p.checksum = getLe(sum, 4);
            }
            if (p.rawLength == 0 || p.rawLength > largestBlock)
                return damaged(frame, offset, "a raw length out of range");
            // From version 2 on, the writer stores a frame that coding would not
            // shrink; no version's coder writes more than largestOneStreamFile.
            const std::uint32_t raw32 = std::uint32_t(p.rawLength);
            if (!stored && (version == firstVersion ? p.codedLength > largestOneStreamFile(raw32)
                                                    : p.codedLength >= p.rawLength))
                return damaged(frame, offset, "the lengths of the frame disagree");
            if (announced + p.rawLength > settings.maxOutput) {
                fault = {frame, offset, "the file stands for more bytes than allowed"};
                fault.needBytes = announced + p.rawLength;
                fault.limitBytes = settings.maxOutput;
                return FramedStatus::overOutputLimit;
            }
            if (stored) {
                p.need = p.rawLength;
            } else {
                // The frame's own header gives the budget and the stages it needs.
                const std::size_t headBytes = std::size_t(
                    std::min<std::uint64_t>(p.codedLength, oneStreamHeaderBytes(raw32)));
                p.body.resize(headBytes);
                if (!in.take(p.body.data(), headBytes)) return cutShort(frame, offset);
                const std::optional<OneStreamHeader> inner = readOneStreamHeader(p.body);
                if (!inner || inner->length != p.rawLength || !lengthFits(*inner, p.codedLength))
                    return damaged(frame, offset, "the lengths of the frame disagree");
                p.need = blockNeeds(p.codedLength, p.rawLength, inner->settings.blockBudget,
                                    inner->settings.sseDepth);
            }
            if (p.need > limit) {
                fault = {frame, offset, "the frame needs more memory than allowed"};
                fault.needBytes = p.need;
                fault.limitBytes = limit;
                return FramedStatus::overMemoryLimit;
            }
            pending = std::move(p);
            return FramedStatus::ok;
        };

        // Reads the pending frame's body and puts the frame into the window.
        auto admit = [&]() -> FramedStatus {
            PendingFrame p = std::move(*pending);
            pending.reset();
            if (!in.takeGrowing(p.body, p.codedLength)) return cutShort(p.frame, p.offset);
            if (p.stored) {
                std::promise<DecodedBlock> ready;
                ready.set_value(checkStored(std::move(p.body), p.checksum, version, figures));
                window.push_back(ready.get_future());
            } else {
                window.push_back(workers.submit(
                    [&run = runs.next(), body = std::move(p.body), raw = std::uint32_t(p.rawLength),
                     checksum = p.checksum, version, &figures]() mutable {
                        return decodeBlock(run, std::move(body), raw, checksum, version, figures);
                    }));
            }
            places.push_back({p.frame, p.offset, p.need});
            held += p.need;
            announced += p.rawLength;
            figures.textLength += p.rawLength;
            return FramedStatus::ok;
        };

        for (;;) {
            while (!endSeen && readStatus == FramedStatus::ok && window.size() < threads) {
                FramedStatus status = FramedStatus::ok;
                if (!pending) status = readHead();
                if (status == FramedStatus::ok && pending) {
                    // Blocks that pass the limit only together wait for the older ones.
                    if (!window.empty() && held + pending->need > limit) break;
                    status = admit();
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
            held -= place.need;
            if (block.status == FramedStatus::damaged)
                return damaged(place.frame, place.offset, block.what);
            if (block.status != FramedStatus::ok) return block.status;
            const std::span<const std::uint8_t> text = block.text();
            if (!sink(text)) return FramedStatus::writeFailed;
            XXH64_update(&whole, text.data(), text.size());
            total += text.size();
            figures.codedBytes = in.offset;
        }
        if (readStatus != FramedStatus::ok) {
            fault = readFault;
            return readStatus;
        }
        if (endTotal != total)
            return damaged(0, endOffset, "the total length does not match the frames");
        if (endChecksum != XXH64_digest(&whole))
            return damaged(0, endOffset, "the checksum of the whole does not match");
    }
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
    DecodeSettings settings;
    settings.threads = threads;
    return decompressFramed({}, sourceOf(input), sinkOf(output), settings, figures,
                            fault ? *fault : ignored, {}, runs);
}

} // namespace zem::framed
