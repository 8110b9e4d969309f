// The two coding passes of zem and the run state behind them.
//
// Layout of a compressed file: the length N (4 bytes), then for N >= 1 the first
// byte as it is, then for N >= 2 levelLimit (2 bytes), the remaining block budget
// (2 bytes), sseDepth (1 byte) and the range-coded stream of bytes 1..N-1. All
// fields little-endian. The decoder checks everything it reads, since a
// compressed file comes from outside: a bad setting, a stream that runs out or
// has bytes left over, or a target no candidate holds all mean a damaged file.
#include "zem/run/zem_run.h"

#include "platform/file_reading.h"
#include "platform/memory.h"
#include "zem/coder/range_coder.h"
#include "zem/estimator/byte_coder.h"
#include "zem/model/context_model.h"

#include <cstring>
#include <optional>

namespace zem {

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
};

namespace {

constexpr std::size_t headerBytes = 10; // length, first byte and settings
static_assert(largestText == layout::textCapacity - 1, "the text buffer holds the longest text");
static_assert(largestLevelLimit == maxLevels && largestBlockBudget == layout::maxBlocks,
              "the settings' limits are the model's");
static_assert(nodePageBytes == layout::pageBytes, "the reported page is the pool's");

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

ZemRun::ZemRun(const TunedTables* tables) : state_(std::make_unique<State>()) {
    state_->tables = tables ? tables : &defaultTunedTables();
}

ZemRun::~ZemRun() = default;

namespace {

RunStatus encodePass(ZemRun::State& st, std::FILE* source, std::uint64_t length,
                     const Settings& settings, std::vector<std::uint8_t>& coded,
                     const PassHooks& hooks);

// Obtains the region, levelCounts and the root; the model starts with one level.
RunStatus startModel(ZemRun::State& st, const Settings& settings) {
    st.region = platform::ReservedRegion(layout::regionBytes);
    st.levelCountsArea = platform::MappedArea(std::size_t(maxLevels) * 256 * sizeof(float));
    if (!st.levelCountsArea.ok() ||
        !attachRegion(st.model, st.region, settings.blockBudget, settings.levelLimit, *st.tables)) {
        return RunStatus::notEnoughMemory;
    }
    if (!initContextModel(st.model)) {
        return st.model.pool.blockRefused ? RunStatus::blockRefused : RunStatus::notEnoughMemory;
    }
    Estimator& e = st.estimator;
    e.levelCounts = reinterpret_cast<float*>(st.levelCountsArea.data());
    e.sseDepth = settings.sseDepth;
    return RunStatus::ok;
}

} // namespace

RunStatus ZemRun::encodeStream(std::FILE* source, std::uint64_t length, const Settings& settings,
                               std::vector<std::uint8_t>& coded, const PassHooks& hooks) {
    if (length > largestText) return RunStatus::tooLarge;
    State& st = *state_;
    coded.clear();
    st.codedOut = &coded;
    RunStatus status = encodePass(st, source, length, settings, coded, hooks);
    st.codedPosition = coded.size();
    st.codedOut = nullptr;
    return status;
}

namespace {
RunStatus encodePass(ZemRun::State& st, std::FILE* source, std::uint64_t length,
                     const Settings& settings, std::vector<std::uint8_t>& coded,
                     const PassHooks& hooks) {
    Settings use = settings;
    if (use.levelLimit == 0 && length >= 2) use.levelLimit = 1; // coding needs the root
    if (RunStatus s = startModel(st, use); s != RunStatus::ok) return s;
    const auto n = std::uint32_t(length);
    if (!attachText(st.model, st.region, n)) return RunStatus::notEnoughMemory;
    std::uint8_t* text = st.region.base() + layout::textBase;
    if (!platform::readExactly(source, text, n)) return RunStatus::readFailed;

    ContextModel& m = st.model;
    put32(coded, n);
    if (n >= 1) {
        coded.push_back(text[0]);
        advanceContexts(m, text[0]);
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    st.stored = Settings{m.levelLimit, m.pool.blockBudget, use.sseDepth};
    if (n < 2) {
        if (hooks.passEnd) hooks.passEnd();
        return RunStatus::ok;
    }
    put16(coded, std::uint32_t(m.levelLimit));
    put16(coded, std::uint32_t(m.pool.blockBudget));
    coded.push_back(std::uint8_t(use.sseDepth));
    if (!createSseStages(st.estimator.stages, use.sseDepth)) return RunStatus::notEnoughMemory;
    RangeEncoder coder(coded);
    coder.startEncoding();
    for (std::uint32_t p = 1; p < n; ++p) {
        if ((p & 511u) == 0 && hooks.progressStep) hooks.progressStep(p);
        m.textCursor = layout::textBase + p;
        encodeByte(st.estimator, m, coder, text[p], p);
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    if (hooks.passEnd) hooks.passEnd();
    coder.finishEncoding();
    return RunStatus::ok;
}

} // namespace

RunStatus ZemRun::encode(std::span<const std::uint8_t> source, const Settings& settings,
                         std::vector<std::uint8_t>& coded, const PassHooks& hooks) {
    if (source.size() > largestText) return RunStatus::tooLarge;
    // fmemopen cannot take an empty buffer everywhere; give it one byte in that case.
    static const std::uint8_t nothing = 0;
    void* data = source.empty() ? const_cast<std::uint8_t*>(&nothing)
                                : const_cast<std::uint8_t*>(source.data());
    std::FILE* stream = fmemopen(data, source.empty() ? 1 : source.size(), "rb");
    if (!stream) return RunStatus::notEnoughMemory;
    RunStatus s = encodeStream(stream, source.size(), settings, coded, hooks);
    std::fclose(stream);
    return s;
}

RunStatus ZemRun::decode(std::span<const std::uint8_t> coded, const Settings& settings,
                         const PassHooks& hooks) {
    State& st = *state_;
    FieldReader in{coded};
    const std::uint32_t n = in.take(4);
    if (in.damaged || n > largestText) return RunStatus::damaged;
    st.codedPosition = 4;
    if (RunStatus s = startModel(st, settings); s != RunStatus::ok) return s;
    if (!attachText(st.model, st.region, n)) return RunStatus::notEnoughMemory;
    ContextModel& m = st.model;
    std::uint8_t* text = st.region.base() + layout::textBase;
    Settings use = settings;
    if (n >= 1) {
        text[0] = std::uint8_t(in.take(1));
        if (n >= 2) {
            use.levelLimit = std::int32_t(in.take(2));
            use.blockBudget = std::int32_t(in.take(2));
            use.sseDepth = std::int32_t(in.take(1));
            if (in.damaged || use.levelLimit == 0 || use.levelLimit > maxLevels ||
                use.blockBudget > layout::maxBlocks - 1) {
                return RunStatus::damaged;
            }
            m.levelLimit = use.levelLimit;
            m.pool.blockBudget = use.blockBudget;
            st.estimator.sseDepth = use.sseDepth;
        }
        if (in.damaged) return RunStatus::damaged;
        advanceContexts(m, text[0]);
        if (m.pool.blockRefused) return RunStatus::blockRefused;
    }
    st.stored = Settings{m.levelLimit, m.pool.blockBudget, st.estimator.sseDepth};
    st.codedPosition = in.at;
    if (n < 2) {
        if (hooks.passEnd) hooks.passEnd();
        return in.at == coded.size() ? RunStatus::ok : RunStatus::damaged;
    }
    if (!holdsEnoughBits(coded.size() - headerBytes, n)) return RunStatus::damaged;
    if (!createSseStages(st.estimator.stages, use.sseDepth)) return RunStatus::notEnoughMemory;
    RangeDecoder coder(coded.subspan(headerBytes));
    st.decoder = &coder;
    coder.startDecoding();
    RunStatus status = RunStatus::ok;
    for (std::uint32_t p = 1; p < n && status == RunStatus::ok; ++p) {
        if ((p & 511u) == 0 && hooks.progressStep) hooks.progressStep(p);
        m.textCursor = layout::textBase + p;
        if (coder.overrun || decodeByte(st.estimator, m, coder, p) < 0) status = RunStatus::damaged;
        if (m.pool.blockRefused) status = RunStatus::blockRefused;
    }
    if (status == RunStatus::ok && (coder.overrun || coder.consumed() != coder.input.size())) {
        status = RunStatus::damaged;
    }
    st.codedPosition = headerBytes + coder.consumed();
    st.decoder = nullptr;
    if (status == RunStatus::ok && hooks.passEnd) hooks.passEnd();
    return status;
}

std::span<const std::uint8_t> ZemRun::text() const {
    if (!state_->region.ok()) return {};
    return {state_->region.base() + layout::textBase, state_->model.textLength};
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
    if (!state_->region.ok()) return 0;
    return zem::freeNodeBytes(state_->model.pool);
}

Settings ZemRun::storedSettings() const {
    return state_->stored;
}

} // namespace zem
