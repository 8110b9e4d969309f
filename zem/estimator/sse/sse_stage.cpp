// Lookup and update of a secondary estimation stage, one double rounding per
// operation in a fixed order so that the decoder's stages evolve identically.
#include "zem/estimator/sse/sse_stage.h"

#include "zem/estimator/estimator_constants.h"
#include "zem/model/context_node.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace zem {
namespace {

constexpr float stageDecay = 0.998046875f; // 1 - 1/512
constexpr float stageWeightAtCreation = 50.0f;

// The identity map sampled at 0, 1/6, ..., 1: k times the float nearest 1/6,
// rounded to float (so 5/6 is one unit above the float nearest 5/6).
constexpr std::uint32_t identityPointBits[ssePoints] = {
    0x00000000u, 0x3E2AAAABu, 0x3EAAAAABu, 0x3F000000u, 0x3F2AAAABu, 0x3F555556u, 0x3F800000u};

// A byte value of 65 ('A') or more counts as a letter: one comparison that takes in
// both cases and every byte above 127 (the bytes of UTF-8 letters among them) and
// leaves out digits, spaces and most punctuation.
constexpr int firstLetter = 65;
bool countsAsLetter(int v) {
    return v >= firstLetter;
}

// Ranks from this one on use order bucket 0 whatever the candidate's order; they
// are reached only when sseDepth is above its default of 5.
constexpr int ranksWithOrderBucket = 6;

// The most recent symbol of the context at `level`, or -1 for a node without entries.
int front(const ContextModel& model, int level) {
    if (entriesAt(model, level) == 0) return -1;
    return node::symbolAt(model.base + nodeAt(model, level), 0);
}

// Gives a row its starting contents: the identity curve, every weight 50.
void prepareRow(SseStage& s, int row) {
    float* curve = s.curve + std::size_t(row) * ssePoints;
    float* weights = s.weightTable + std::size_t(row) * ssePoints;
    for (int p = 0; p < ssePoints; ++p) {
        curve[p] = std::bit_cast<float>(identityPointBits[p]);
        weights[p] = stageWeightAtCreation;
    }
    s.rowReady[row] = 1;
}

} // namespace

bool createSseStages(SseStages& stages, int depth) {
    stages.stage.assign(std::size_t(depth), SseStage{});
    if (depth == 0) return true;
    const std::size_t stageBytes = 2 * sseTableFloats * sizeof(float) + std::size_t(sseRows);
    const std::size_t bytes = std::size_t(depth) * stageBytes;
    const bool reused = stages.memory.size() >= bytes;
    if (!reused) {
        stages.memory = platform::MappedArea(bytes); // zero-filled: no row is ready
        if (!stages.memory.ok()) return false;
    }
    for (int r = 0; r < depth; ++r) {
        SseStage& s = stages.stage[std::size_t(r)];
        std::uint8_t* at = stages.memory.data() + std::size_t(r) * stageBytes;
        s.stageIndex = r;
        s.curve = reinterpret_cast<float*>(at);
        s.weightTable = s.curve + sseTableFloats;
        s.rowReady = reinterpret_cast<std::uint8_t*>(s.weightTable + sseTableFloats);
        if (reused) std::memset(s.rowReady, 0, std::size_t(sseRows));
    }
    return true;
}

double lookup(SseStage& s, const ContextModel& model, int k, int n, float x, int c) {
    const int r = s.stageIndex;
    s.candidate = static_cast<std::uint8_t>(c);
    int orderRow = 0;
    if (r < ranksWithOrderBucket)
        orderRow = orderBucket[(k >= 1 && k <= 9) ? std::size_t(k - 1) : 9];
    // The neighbour byte: for rank 0 the byte coded before the last one, for the
    // other ranks the latest symbol of the top context.
    const int e = r == 0 ? s.byteBeforeLast : front(model, n - 1);
    const bool lastIsLetter = countsAsLetter(s.lastByte);
    const int letters = int(countsAsLetter(c) && lastIsLetter) +
                        int(countsAsLetter(e) && lastIsLetter) + int(countsAsLetter(c));
    // Whether c is the latest symbol of each context holding it, from its highest
    // (level k - 1) down. The highest two give a bit each; the next four are summed
    // into `furtherFronts`, 0..4, the sixth consulted by rank 0 only. A context
    // that is not there counts 0 among the nearer two of the four and 1 among the
    // farther two, so a candidate of order 0 reads 2: these defaults are part of
    // the format, since they decide which curve a byte trains.
    auto isFrontAt = [&](int level) { return c == front(model, level) ? 1 : 0; };
    const int frontAtTop = k >= 1 ? isFrontAt(k - 1) : 0;
    const int frontOneBelow = k >= 2 ? isFrontAt(k - 2) : 0;
    const int furtherFronts = (k >= 3 ? isFrontAt(k - 3) : 0) + (k >= 4 ? isFrontAt(k - 4) : 0) +
                              (k >= 5 ? isFrontAt(k - 5) : 1) +
                              ((k >= 6 && r == 0) ? isFrontAt(k - 6) : 1);
    // Rank 0 only: whether its candidate was the byte last time, and whether the
    // candidate's highest context gives its latest symbol a count of exactly 1 (as
    // a context that has only ever seen one symbol does).
    int lastHit = 0, certainAtTop = 0;
    if (r == 0) {
        lastHit = s.lastWasHit;
        if (k >= 1) {
            const int entries = entriesAt(model, k - 1);
            certainAtTop =
                entries > 0 && node::countAt(model.base + nodeAt(model, k - 1), entries, 0) == 1.0f;
        }
    }
    const int row = orderRow + 8 * letters + 32 * frontAtTop + 64 * frontOneBelow +
                    128 * furtherFronts + 1024 * lastHit + 2048 * certainAtTop;

    if (!s.rowReady[row]) prepareRow(s, row);

    const double y = double(x) * 6.0 - 0.5;
    double jr = std::nearbyint(y);
    if (jr < 0.0) jr = 0.0;
    if (jr > 5.0) jr = 5.0;
    const int j = int(jr);
    const double fraction = double(x) * 6.0 - jr;
    s.fraction = float(fraction);
    float* cell = s.curve + std::size_t(row) * ssePoints + std::size_t(j);
    double p = (1.0 - fraction) * double(cell[0]) + fraction * double(cell[1]);
    if (!(p >= 0.0)) p = 0.0;
    if (p > 1.0) p = 1.0;
    s.output = float(p);
    s.weightCell = s.weightTable + std::size_t(row) * ssePoints + std::size_t(j);
    s.lowPoint = cell;
    s.highPoint = cell + 1;
    s.used = 1;
    return p;
}

void update(SseStage& s, int d) {
    s.byteBeforeLast = s.lastByte;
    s.used = 0;
    s.lastByte = d;
    const float w = *s.weightCell;
    s.output = float((double(s.output) * double(w)) * double(stageDecay));
    const float decayed = float(double(w) * double(stageDecay));
    const float grown = float(double(decayed) + 1.0);
    *s.weightCell = grown;
    double v;
    if (d == s.candidate) {
        v = double(s.output) + 1.0;
        s.output = float(v);
        s.lastWasHit = 1;
    } else {
        v = double(s.output);
        s.lastWasHit = 0;
    }
    const double target = v * (1.0 / double(grown));
    s.output = float(target);
    const double a = *s.lowPoint;
    const double z = *s.highPoint;
    const double fraction = s.fraction;
    const double diff = a - z;
    *s.lowPoint = float(target + fraction * diff);
    *s.highPoint = float(double(s.output) - (diff - fraction * diff));
}

} // namespace zem
