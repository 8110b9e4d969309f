// The two coding passes of zem and the run state behind them.
//
// The one-stream file is laid out in docs/format.md: a header with the length,
// the first byte and the settings, then the range-coded stream of the rest. The
// decoder checks everything it reads, since a compressed file comes from
// outside: a bad setting, a length the stream cannot hold, a stream that runs
// out or has bytes left over, or a target no candidate holds all mean damage.
//
// The state of a run lives in ZemRun::State and both passes are its members. Its
// memory outlives a run: the region stays reserved, the pages a run committed stay
// committed, and the next run first writes zeros over exactly what the last one
// wrote (the root slot, the text, the node pages, the rows of level counts), so it
// starts from the all-zero memory a fresh mapping gives without paying a page fault
// per page again. A run that wrote much gives its memory back instead: clearing it
// would cost more than mapping anew, and a long-lived ZemRun should not hold it.
// The region holds address space for the text and the budget of the runs so far;
// a run that needs more grows it (or reserves it afresh, all zeros again).
#include "zem/run/zem_run.h"

#include "platform/file_reading.h"
#include "platform/memory.h"
#include "zem/coder/range_coder.h"
#include "zem/estimator/byte_coder.h"
#include "zem/model/context_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace zem {

static_assert(largestText == layout::textCapacity - 1, "the text buffer holds the longest text");
static_assert(largestLevelLimit == maxLevels && largestBlockBudget == layout::maxBlocks,
              "the settings' limits are the model's");
static_assert(nodePageBytes == layout::pageBytes, "the reported page is the pool's");

namespace {

constexpr std::size_t headerBytes = 10;                     // length, first byte and settings
constexpr std::size_t keptAfterRun = std::size_t(64) << 20; // bytes a run may leave to clear

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}

// Reads little-endian fields from untrusted bytes; any read past the end marks
// the input as damaged instead of reading out of bounds.
struct FieldReader {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool damaged = false;

    std::uint32_t take(int width) {
        if (bytes.size() - at < std::size_t(width)) {
            damaged = true;
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= std::uint32_t(bytes[at + std::size_t(i)]) << (8 * i);
        at += std::size_t(width);
        return v;
    }
};

// Every byte after the first takes an interval of at most 9,999,872 of the coder's
// 10,000,000, so it costs at least -log2(0.9999872) = 1.8467e-5 bits, and the coder
// writes a byte for every 8 bits of narrowing. A stream too short to hold that many
// bits cannot be the encoder's; refusing it up front keeps a damaged length field
// from making the decoder run through billions of bytes. The margin keeps the test
// on the safe side of every rounding.
bool holdsEnoughBits(std::size_t streamBytes, std::uint32_t textLength) {
    const double leastBits = double(textLength - 1) * 1.8e-5;
    return leastBits <= 8.0 * double(streamBytes) + 64.0;
}

} // namespace

std::size_t oneStreamHeaderBytes(std::uint32_t length) {
    return length >= 2 ? headerBytes : length == 1 ? 5 : 4;
}

std::optional<OneStreamHeader> readOneStreamHeader(std::span<const std::uint8_t> file) {
    FieldReader in{file};
    OneStreamHeader header;
    header.length = in.take(4);
    if (in.damaged || header.length > largestText) return std::nullopt;
    if (header.length >= 1) header.first = std::uint8_t(in.take(1));
    if (header.length >= 2) {
        header.settings.levelLimit = std::int32_t(in.take(2));
        header.settings.blockBudget = std::int32_t(in.take(2));
        header.settings.sseDepth = std::int32_t(in.take(1));
        if (header.settings.levelLimit == 0 || header.settings.levelLimit > maxLevels ||
            header.settings.blockBudget > layout::maxBlocks - 1)
            return std::nullopt;
    }
    if (in.damaged) return std::nullopt;
    header.bytes = in.at;
    return header;
}

std::uint64_t largestOneStreamFile(std::uint32_t length) {
    return oneStreamHeaderBytes(length) + 3 * std::uint64_t(length) + 64;
}

bool lengthFits(const OneStreamHeader& header, std::uint64_t fileBytes) {
    if (header.length < 2) return fileBytes == header.bytes;
    return fileBytes <= largestOneStreamFile(header.length) &&
           holdsEnoughBits(std::size_t(fileBytes - headerBytes), header.length);
}

namespace {

bool isProgressStep(std::uint32_t p) {
    return (p & (progressStepBytes - 1)) == 0;
}

// The coder at a window boundary: everything needed to end the file there. The
// coder only ever appends (a carry settles in `cache` and `pending`, never in
// bytes already written), so the output's first `outputBytes` bytes stay as they
// were, and restoring the registers and cutting the output back gives exactly
// the coder that had coded nothing past the boundary.
struct CoderMark {
    std::uint32_t position = 0;  // bytes of the text coded before the mark
    std::size_t outputBytes = 0; // bytes of the file written by then, header included
    std::uint32_t range = 0, low = 0, carry = 0, cache = 0, pending = 0; // the coder's registers

    void take(std::uint32_t p, const RangeEncoder& coder) {
        position = p;
        outputBytes = coder.out->size();
        range = coder.range;
        low = coder.low;
        carry = coder.carry;
        cache = coder.cache;
        pending = coder.pending;
    }
    void restore(RangeEncoder& coder) const {
        coder.out->resize(outputBytes);
        coder.range = range;
        coder.low = low;
        coder.carry = carry;
        coder.cache = cache;
        coder.pending = pending;
    }
};

// Fills the text from bytes already in memory.
auto copiedFrom(std::span<const std::uint8_t> source) {
    return [source](std::uint8_t* text, std::uint32_t n) {
        if (n) std::memcpy(text, source.data(), n);
        return true;
    };
}

// Watches the windows of a frame-ending compression (see FrameRule) and says
// where to end the file. Asked only at window boundaries, from the branch the
// pass takes every progressStepBytes anyway, so a run that never ends early pays
// nothing per byte.
class FrameCutter {
  public:
    explicit FrameCutter(const FrameRule& rule) : rule_(rule) {}

    // At boundary p, with the budget spent or not: true when the file should end
    // at the previous boundary, whose mark is then last().
    bool endsBefore(std::uint32_t p, bool budgetSpent, const RangeEncoder& coder) {
        if (spentBefore_) {
            const double window =
                double(coder.out->size() - previous_.outputBytes) / double(p - previous_.position);
            const double mean = double(previous_.outputBytes) / double(previous_.position);
            if (window > mean * (1.0 + rule_.worseBy)) return true;
        }
        spentBefore_ = budgetSpent;
        previous_.take(p, coder);
        return false;
    }
    const CoderMark& last() const { return previous_; }
    std::uint32_t windowBytes() const { return rule_.windowBytes; }

  private:
    FrameRule rule_;
    CoderMark previous_;       // the coder at the last boundary
    bool spentBefore_ = false; // the budget was spent at that boundary
};

} // namespace

struct ZemRun::State {
    const TunedTables* tables = nullptr;
    platform::ReservedRegion region;      // text and node blocks, addressed by 32-bit offsets
    platform::MappedArea levelCountsArea; // 2048 x 256 floats
    ContextModel model;
    Estimator estimator;
    Settings stored;                                     // what the header holds (or would hold)
    std::uint64_t codedPosition = 0;                     // compressed bytes written or consumed
    const std::vector<std::uint8_t>* codedOut = nullptr; // encoding: the output, for progress
    const RangeDecoder* decoder = nullptr; // decoding: the stream reader, for progress

    void clearLastRun();
    RunStatus startModel(const Settings& settings, std::uint32_t textLength, std::int32_t blocks);
    template <bool Costing>
    RunStatus codeBytes(std::uint32_t n, RangeEncoder& coder, const PassHooks& hooks,
                        FrameCutter* cutter, std::uint32_t* taken, float* costs);
    template <class FillText>
    RunStatus encodePass(std::uint32_t n, const Settings& settings, FillText fillText,
                         std::vector<std::uint8_t>& coded, const PassHooks& hooks,
                         FrameCutter* cutter = nullptr, std::uint32_t* taken = nullptr);
    // encodePass into `coded` (emptied first), which the progress figures read
    // while the pass runs.
    template <class FillText>
    RunStatus encodeInto(std::uint32_t n, const Settings& settings, FillText fillText,
                         std::vector<std::uint8_t>& coded, const PassHooks& hooks,
                         FrameCutter* cutter = nullptr, std::uint32_t* taken = nullptr) {
        coded.clear();
        codedOut = &coded;
        const RunStatus status = encodePass(n, settings, fillText, coded, hooks, cutter, taken);
        codedPosition = coded.size();
        codedOut = nullptr;
        return status;
    }
    RunStatus decodePass(std::span<const std::uint8_t> coded, const PassHooks& hooks);
};

// Brings the memory back to what a fresh mapping holds, from what the model says
// the last run wrote: the root slot's page; `textLength` bytes of text (set only
// once the text was committed); `pagesInUse` node pages from the first block on
// (pages are handed out in address order and never given back; the pool writes
// nothing into a page before it hands it out); and the rows of level
// counts of the levels that were active, which grow by at most one per byte coded
// and never pass levelLimit. The estimator starts anew but keeps its stages'
// memory, whose rows createSseStages marks unready again.
void ZemRun::State::clearLastRun() {
    stored = Settings{};
    codedPosition = 0;
    SseStages stages = std::move(estimator.stages);
    estimator = Estimator{};
    estimator.stages = std::move(stages);
    if (!region.ok() || model.base == nullptr) return;
    const NodePool& pool = model.pool;
    const std::size_t pageBytes = layout::pageBytes;
    const std::size_t written = std::size_t(model.textLength) + pool.pagesInUse * pageBytes;
    if (written > keptAfterRun) {
        region = platform::ReservedRegion();
        levelCountsArea = platform::MappedArea();
        model = ContextModel{};
        return;
    }
    std::uint8_t* base = region.base();
    std::memset(base, 0, pageBytes);
    std::memset(base + layout::textBase, 0, model.textLength);
    std::memset(base + layout::blocksBase, 0, pool.pagesInUse * pageBytes);
    // Pages are handed out in address order, so their table entries are the first ones.
    std::memset(base + layout::pageClassesBase, 0, pool.pagesInUse);
    const std::size_t lastPosition = model.textCursor - layout::textBase;
    const std::size_t rows =
        std::min<std::size_t>(std::size_t(std::max(model.levelLimit, 1)), lastPosition + 1);
    if (levelCountsArea.ok()) {
        std::memset(levelCountsArea.data(), 0, rows * levelCountRow * sizeof(float));
    }
    model = ContextModel{};
}

// Obtains the region (for a text of `textLength` bytes and `blocks` node blocks),
// levelCounts and the root; the model starts with one level and the budget of
// `settings`.
RunStatus ZemRun::State::startModel(const Settings& settings, std::uint32_t textLength,
                                    std::int32_t blocks) {
    if (!reserveRegion(region, textLength, blocks)) return RunStatus::notEnoughMemory;
    if (!levelCountsArea.ok()) {
        levelCountsArea = platform::MappedArea(levelCountsBytes);
    }
    if (!levelCountsArea.ok() ||
        !attachRegion(model, region, settings.blockBudget, settings.levelLimit, *tables)) {
        return RunStatus::notEnoughMemory;
    }
    if (!initContextModel(model)) {
        return model.pool.blockRefused ? RunStatus::blockRefused : RunStatus::notEnoughMemory;
    }
    estimator.levelCounts = reinterpret_cast<float*>(levelCountsArea.data());
    estimator.sseDepth = settings.sseDepth;
    return RunStatus::ok;
}

// Codes bytes 1..n-1 of the text, ending early where the cutter says. Bounded
// by the model and estimator in encodeByte; the rest of the loop body runs once
// per byte and costs next to nothing beside it.
template <bool Costing>
RunStatus ZemRun::State::codeBytes(std::uint32_t n, RangeEncoder& coder, const PassHooks& hooks,
                                   FrameCutter* cutter, std::uint32_t* taken, float* costs) {
    ContextModel& m = model;
    const std::uint8_t* text = textBuffer(m);
    for (std::uint32_t p = 1; p < n; ++p) {
        if (isProgressStep(p)) {
            if (hooks.progressStep) hooks.progressStep(p);
            if (cutter && p % cutter->windowBytes() == 0 &&
                cutter->endsBefore(p, blocksSpent(m.pool), coder)) {
                const CoderMark& mark = cutter->last();
                mark.restore(coder);
                // The file's length field, at its start, becomes the bytes coded.
                for (int i = 0; i < 4; ++i)
                    (*coder.out)[std::size_t(i)] = std::uint8_t(mark.position >> (8 * i));
                if (taken) *taken = mark.position;
                break;
            }
        }
        m.textCursor = layout::textBase + p;
        if constexpr (Costing) {
            const std::size_t shiftedBefore = coder.shifted();
            const std::uint32_t rangeBefore = coder.range;
            encodeByte(estimator, m, coder, text[p], p);
            costs[p] = float(8.0 * double(coder.shifted() - shiftedBefore) +
                             (std::log2(double(rangeBefore)) - std::log2(double(coder.range))));
        } else {
            encodeByte(estimator, m, coder, text[p], p);
        }
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    return RunStatus::ok;
}

// `fillText(text, n)` puts the n source bytes into the text buffer; false when
// they cannot be had.
// With a cutter, the file may end at a window boundary before n (see FrameRule):
// the coder is put back to its mark there and flushed, and the length field
// becomes the bytes coded, so the file is the one-stream file of those bytes
// alone. `taken` receives the length the file holds.
template <class FillText>
RunStatus ZemRun::State::encodePass(std::uint32_t n, const Settings& settings, FillText fillText,
                                    std::vector<std::uint8_t>& coded, const PassHooks& hooks,
                                    FrameCutter* cutter, std::uint32_t* taken) {
    if (taken) *taken = n;
    clearLastRun();
    Settings use = settings;
    if (use.levelLimit == 0 && n >= 2) use.levelLimit = 1; // coding needs the root
    if (RunStatus s = startModel(use, n, use.blockBudget); s != RunStatus::ok) return s;
    if (!attachText(model, region, n)) return RunStatus::notEnoughMemory;
    std::uint8_t* text = textBuffer(model);
    if (!fillText(text, n)) return RunStatus::readFailed;

    ContextModel& m = model;
    float* const costs = hooks.byteCosts;
    put32(coded, n);
    if (n >= 1) {
        if (costs) costs[0] = 8.0f;
        coded.push_back(text[0]);
        advanceContexts(m, text[0]);
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    stored = Settings{m.levelLimit, m.pool.blockBudget, use.sseDepth};
    if (n < 2) {
        if (hooks.passEnd) hooks.passEnd();
        return RunStatus::ok;
    }
    put16(coded, std::uint32_t(m.levelLimit));
    put16(coded, std::uint32_t(m.pool.blockBudget));
    coded.push_back(std::uint8_t(use.sseDepth));
    if (!createSseStages(estimator.stages, use.sseDepth)) return RunStatus::notEnoughMemory;
    RangeEncoder coder(coded);
    coder.startEncoding();
    // Two copies of the loop, so that a pass without costs runs exactly the
    // loop it always ran: not even a test of the pointer per byte.
    const RunStatus status = costs ? codeBytes<true>(n, coder, hooks, cutter, taken, costs)
                                   : codeBytes<false>(n, coder, hooks, cutter, taken, nullptr);
    if (status != RunStatus::ok) return status;
    if (hooks.passEnd) hooks.passEnd();
    coder.finishEncoding();
    return RunStatus::ok;
}

// The header is read and checked before any memory is taken, so the region holds
// the blocks of the stored budget, not the default's, and a damaged length costs
// nothing. The model then starts with the default settings, which only matter
// until the header's replace them (a file of fewer than 2 bytes stores none and
// codes nothing): the root's block is had under the default budget, as the encoder
// had it, before the stored budget, which counts the blocks after it, takes over.
RunStatus ZemRun::State::decodePass(std::span<const std::uint8_t> coded, const PassHooks& hooks) {
    clearLastRun();
    const std::optional<OneStreamHeader> header = readOneStreamHeader(coded);
    if (!header) return RunStatus::damaged;
    const std::uint32_t n = header->length;
    const Settings use = header->settings;
    const std::uint8_t first = header->first;
    if (n >= 2 && !lengthFits(*header, coded.size())) {
        stored = use;
        codedPosition = header->bytes;
        return RunStatus::damaged;
    }
    FieldReader in{coded, header->bytes};
    // One byte or none takes nodes from the root's block alone.
    const std::int32_t blocks = n >= 2 ? 1 + use.blockBudget : 1;
    if (RunStatus s = startModel(Settings{}, n, blocks); s != RunStatus::ok) return s;
    if (!attachText(model, region, n)) return RunStatus::notEnoughMemory;
    ContextModel& m = model;
    std::uint8_t* text = textBuffer(m);
    if (n >= 1) {
        text[0] = first;
        if (n >= 2) {
            m.levelLimit = use.levelLimit;
            m.pool.blockBudget = use.blockBudget;
            estimator.sseDepth = use.sseDepth;
        }
        advanceContexts(m, text[0]);
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    stored = Settings{m.levelLimit, m.pool.blockBudget, estimator.sseDepth};
    codedPosition = in.at;
    if (n < 2) {
        if (hooks.passEnd) hooks.passEnd();
        return in.at == coded.size() ? RunStatus::ok : RunStatus::damaged;
    }
    if (!createSseStages(estimator.stages, use.sseDepth)) return RunStatus::notEnoughMemory;
    RangeDecoder coder(coded.subspan(headerBytes));
    decoder = &coder;
    coder.startDecoding();
    RunStatus status = RunStatus::ok;
    for (std::uint32_t p = 1; p < n && status == RunStatus::ok; ++p) {
        if (isProgressStep(p) && hooks.progressStep) hooks.progressStep(p);
        m.textCursor = layout::textBase + p;
        if (coder.overrun || decodeByte(estimator, m, coder, p) < 0) status = RunStatus::damaged;
        if (m.pool.blockRefused) status = RunStatus::blockRefused;
    }
    if (status == RunStatus::ok && (coder.overrun || coder.consumed() != coder.input.size())) {
        status = RunStatus::damaged;
    }
    codedPosition = headerBytes + coder.consumed();
    decoder = nullptr;
    if (status == RunStatus::ok && hooks.passEnd) hooks.passEnd();
    return status;
}

ZemRun::ZemRun(const TunedTables* tables) : state_(std::make_unique<State>()) {
    state_->tables = tables ? tables : &defaultTunedTables();
}

ZemRun::~ZemRun() = default;

RunStatus ZemRun::encodeStream(std::FILE* source, std::uint64_t length, const Settings& settings,
                               std::vector<std::uint8_t>& coded, const PassHooks& hooks) {
    if (length > largestText) return RunStatus::tooLarge;
    return state_->encodeInto(
        std::uint32_t(length), settings,
        [source](std::uint8_t* text, std::uint32_t n) {
            return platform::readExactly(source, text, n);
        },
        coded, hooks);
}

RunStatus ZemRun::encode(std::span<const std::uint8_t> source, const Settings& settings,
                         std::vector<std::uint8_t>& coded, const PassHooks& hooks) {
    if (source.size() > largestText) return RunStatus::tooLarge;
    return state_->encodeInto(std::uint32_t(source.size()), settings, copiedFrom(source), coded,
                              hooks);
}

RunStatus ZemRun::encodeFrame(std::vector<std::uint8_t>& source, const Settings& settings,
                              const FrameRule& rule, std::vector<std::uint8_t>& coded,
                              std::uint32_t& taken, const PassHooks& hooks) {
    if (source.size() > largestText) return RunStatus::tooLarge;
    // Windows end at progress steps, where the pass already stops to look.
    FrameRule use = rule;
    use.windowBytes = std::max(progressStepBytes, use.windowBytes & ~(progressStepBytes - 1));
    FrameCutter cutter(use);
    // Room for a file as long as the text, asked for once: address space only,
    // whose pages count when the coder writes them, and no more than the block it
    // replaces took. Grown by doubling instead, the vector would leave its earlier
    // buffers on the worker thread's heap, about a megabyte more at the peak for a
    // block of a few megabytes. A file longer than its text (a frame to be stored)
    // grows past it as before.
    try {
        coded.reserve(source.size() + headerBytes);
    } catch (const std::bad_alloc&) {
        // No room now: the vector grows as it needs to.
    }
    const auto copiedThenReleased = [&source, copy = copiedFrom(source)](std::uint8_t* text,
                                                                         std::uint32_t n) {
        copy(text, n);
        std::vector<std::uint8_t>().swap(source);
        return true;
    };
    return state_->encodeInto(std::uint32_t(source.size()), settings, copiedThenReleased, coded,
                              hooks, &cutter, &taken);
}

RunStatus ZemRun::decode(std::span<const std::uint8_t> coded, const PassHooks& hooks) {
    return state_->decodePass(coded, hooks);
}

std::span<const std::uint8_t> ZemRun::text() const {
    if (!state_->region.ok() || state_->model.base == nullptr) return {};
    return {textBuffer(state_->model), state_->model.textLength};
}

void ZemRun::releaseModel() {
    State& st = *state_;
    if (!st.region.ok() || st.model.base == nullptr) return;
    // Memory the system would not take back stays where it is, and the next pass
    // clears what was written there as after any pass: nothing to report.
    discardPoolMemory(st.model.pool);
}

RunFigures ZemRun::figures() const {
    const State& st = *state_;
    RunFigures f;
    f.textLength = st.model.textLength;
    if (st.codedOut)
        f.codedPosition = st.codedOut->size();
    else if (st.decoder)
        f.codedPosition = headerBytes + st.decoder->consumed();
    else
        f.codedPosition = st.codedPosition;
    f.pagesInUse = st.model.pool.pagesInUse;
    return f;
}

std::uint32_t ZemRun::freeNodeBytes() const {
    if (!state_->region.ok() || state_->model.base == nullptr) return 0;
    return zem::freeNodeBytes(state_->model.pool);
}

Settings ZemRun::storedSettings() const {
    return state_->stored;
}

} // namespace zem
