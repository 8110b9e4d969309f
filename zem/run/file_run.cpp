// The one decoding entry point (file_run.h): tells the kinds of file apart,
// decodes a one-stream file as one bounded block, and hands a framed file to the
// framed reader with the same limits.
#include "zem/run/file_run.h"

#include "zem/estimator/byte_coder.h"
#include "zem/estimator/sse/sse_stage.h"
#include "zem/model/model_memory.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zem {

std::uint64_t memoryLimitOf(const DecodeSettings& settings) {
    if (settings.memoryLimit > 0) return settings.memoryLimit;
    return defaultMemoryLimitPerBlock * std::max(1u, settings.threads);
}

std::uint64_t blockNeeds(std::uint64_t codedBytes, std::uint64_t rawBytes, std::int32_t blockBudget,
                         std::int32_t sseDepth) {
    const std::uint64_t stageBytes = 2 * sseTableFloats * sizeof(float) + std::uint64_t(sseRows);
    // The root's block comes on top of the budget the header stores.
    const std::uint64_t nodes =
        rawBytes >= 2 ? std::uint64_t(1 + std::max(blockBudget, 0)) * layout::blockBytes
                      : std::uint64_t(layout::blockBytes);
    const std::uint64_t stages =
        rawBytes >= 2 ? std::uint64_t(std::max(sseDepth, 0)) * stageBytes : 0;
    return codedBytes + rawBytes + nodes + stages + levelCountsBytes;
}

namespace {

using framed::FramedStatus;

// Reads a one-stream file whose first `start` bytes the caller took, within
// the limits, and decodes it as one block.
FramedStatus decodeOneStream(std::vector<std::uint8_t> start, const framed::ByteSource& source,
                             const framed::ByteSink& sink, const DecodeSettings& settings,
                             framed::FramedFigures& figures, framed::FrameFault& fault,
                             const std::function<void()>& onWait, framed::RunSet* runs) {
    auto damaged = [&](std::uint64_t offset, std::string what) {
        fault = {0, offset, std::move(what)};
        return FramedStatus::damaged;
    };
    auto failedOr = [&](FramedStatus otherwise) {
        return source.failed && source.failed() ? FramedStatus::readFailed : otherwise;
    };
    // The header is at most 10 bytes; which of them are there depends on the length.
    const std::size_t had = start.size();
    start.resize(10);
    start.resize(had + framed::readFully(source, start.data() + had, start.size() - had));
    const std::optional<OneStreamHeader> header = readOneStreamHeader(start);
    if (!header) {
        if (start.size() < 4 || start.size() < oneStreamHeaderBytes(std::uint32_t(
                                                   start[0] | start[1] << 8 | start[2] << 16 |
                                                   std::uint32_t(start[3]) << 24)))
            return failedOr(damaged(0, "the file ends inside the header"));
        return damaged(0, "a header field out of range");
    }
    const std::uint32_t n = header->length;
    if (n > settings.maxOutput) {
        fault = {0, 0, "the file stands for more bytes than allowed"};
        fault.needBytes = n;
        fault.limitBytes = settings.maxOutput;
        return FramedStatus::overOutputLimit;
    }
    const std::uint64_t limit = memoryLimitOf(settings);
    const auto overLimit = [&](std::uint64_t need) {
        fault = {0, 0, "the file needs more memory than allowed"};
        fault.needBytes = need;
        fault.limitBytes = limit;
        return FramedStatus::overMemoryLimit;
    };
    const Settings& s = header->settings;
    const std::uint64_t leastNeed = blockNeeds(0, n, s.blockBudget, s.sseDepth);
    if (leastNeed > limit) return overLimit(leastNeed);

    // The rest of the file, no further than the encoder could have written (one
    // byte more shows a file that goes on) and no further than the limit allows.
    const std::uint64_t longest = largestOneStreamFile(n);
    const std::uint64_t wanted = std::min(longest + 1, limit - leastNeed + 1);
    std::vector<std::uint8_t> coded = std::move(start);
    // Within the limit, so taking the address space at once is allowed, and it
    // spares the copies of a buffer that doubles; pages follow what arrives.
    coded.reserve(std::size_t(wanted));
    while (coded.size() < wanted) {
        const std::size_t at = coded.size();
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(1u << 20, wanted - at));
        coded.resize(at + piece);
        const std::size_t got = framed::readFully(source, coded.data() + at, piece);
        coded.resize(at + got);
        if (got < piece) break;
    }
    if (source.failed && source.failed()) return FramedStatus::readFailed;
    if (coded.size() > longest) return damaged(longest, "bytes follow the coded stream");
    const std::uint64_t need = blockNeeds(coded.size(), n, s.blockBudget, s.sseDepth);
    if (need > limit) return overLimit(need);

    framed::RunSet ownRuns;
    framed::RunSet& set = runs ? *runs : ownRuns;
    set.start(1);
    ZemRun& run = set.next();
    figures.textLength = n;
    PassHooks hooks;
    hooks.progressStep = [&](std::uint32_t p) {
        figures.position = p;
        figures.codedBytes = run.figures().codedPosition;
        figures.pagesInUse = run.figures().pagesInUse;
        if (onWait) onWait();
    };
    const RunStatus status = run.decode(coded, hooks);
    figures.codedBytes = run.figures().codedPosition;
    figures.pagesInUse = run.figures().pagesInUse;
    figures.freeNodeBytes = run.freeNodeBytes();
    switch (status) {
    case RunStatus::ok:
        break;
    case RunStatus::damaged:
        return damaged(run.figures().codedPosition, "the coded stream does not decode");
    case RunStatus::blockRefused:
        return FramedStatus::blockRefused;
    default:
        return FramedStatus::notEnoughMemory;
    }
    figures.position = n;
    if (!sink(run.text())) return FramedStatus::writeFailed;
    return FramedStatus::ok;
}

} // namespace

FramedStatus decodeFile(const framed::ByteSource& source, const framed::ByteSink& sink,
                        const DecodeSettings& settings, framed::FramedFigures& figures,
                        framed::FrameFault& fault, const std::function<void()>& onWait,
                        framed::RunSet* runs) {
    // The first four bytes tell the kind of file.
    std::vector<std::uint8_t> start(framed::signatureBytes);
    start.resize(framed::readFully(source, start.data(), start.size()));
    if (source.failed && source.failed()) return FramedStatus::readFailed;
    if (framed::isFramed(start))
        return framed::decompressFramed(start, source, sink, settings, figures, fault, onWait,
                                        runs);
    return decodeOneStream(std::move(start), source, sink, settings, figures, fault, onWait, runs);
}

FramedStatus decodeFile(std::span<const std::uint8_t> input, const DecodeSettings& settings,
                        std::vector<std::uint8_t>& output, framed::FrameFault* fault) {
    output.clear();
    framed::ByteSource source;
    source.read = [&input](std::uint8_t* dest, std::size_t bytes) {
        const std::size_t n = std::min(bytes, input.size());
        if (n > 0) std::memcpy(dest, input.data(), n);
        input = input.subspan(n);
        return n;
    };
    const framed::ByteSink sink = [&output](std::span<const std::uint8_t> bytes) {
        output.insert(output.end(), bytes.begin(), bytes.end());
        return true;
    };
    framed::FramedFigures figures;
    framed::FrameFault ignored;
    return decodeFile(source, sink, settings, figures, fault ? *fault : ignored);
}

std::optional<std::uint64_t> decodedLength(std::span<const std::uint8_t> file) {
    if (framed::isFramed(file)) return framed::framedRawLength(file);
    const std::optional<OneStreamHeader> header = readOneStreamHeader(file);
    if (!header || !lengthFits(*header, file.size())) return std::nullopt;
    return header->length;
}

} // namespace zem
