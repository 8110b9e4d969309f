// Lookup and update of a secondary estimation stage, one double rounding per
// operation in a fixed order so that the decoder's stages evolve identically.
#include "zem/estimator/sse/sse_stage.h"

#include "zem/estimator/estimator_constants.h"
#include "zem/model/context_node.h"

#include <bit>
#include <cmath>

namespace zem {
namespace {

constexpr float stageDecay = 0.998046875f; // 1 - 1/512
constexpr float stageWeightAtCreation = 50.0f;

// The identity map sampled at 0, 1/6, ..., 1: k times the float nearest 1/6,
// rounded to float (so 5/6 is one unit above the float nearest 5/6).
constexpr std::uint32_t identityPointBits[ssePoints] = {
    0x00000000u, 0x3E2AAAABu, 0x3EAAAAABu, 0x3F000000u, 0x3F2AAAABu, 0x3F555556u, 0x3F800000u};

bool isLetter(int v) {
    return v >= 65;
}

// The most recent symbol of the context at `level`, or -1 for a node without entries.
int front(const ContextModel& model, int level) {
    if (entriesAt(model, level) == 0) return -1;
    return node::symbolAt(model.base + nodeAt(model, level), 0);
}

} // namespace

bool createSseStages(SseStages& stages, int depth) {
    stages.stage.assign(std::size_t(depth), SseStage{});
    if (depth == 0) return true;
    stages.memory = platform::MappedArea(std::size_t(depth) * 2 * sseTableFloats * sizeof(float));
    if (!stages.memory.ok()) return false;
    float* tables = reinterpret_cast<float*>(stages.memory.data());
    float points[ssePoints];
    for (int p = 0; p < ssePoints; ++p) points[p] = std::bit_cast<float>(identityPointBits[p]);
    for (int r = 0; r < depth; ++r) {
        SseStage& s = stages.stage[std::size_t(r)];
        s.stageIndex = r;
        s.curve = tables + std::size_t(r) * 2 * sseTableFloats;
        s.weightTable = s.curve + sseTableFloats;
        for (std::size_t row = 0; row < std::size_t(sseRows); ++row) {
            for (int p = 0; p < ssePoints; ++p) {
                s.curve[row * ssePoints + std::size_t(p)] = points[p];
                s.weightTable[row * ssePoints + std::size_t(p)] = stageWeightAtCreation;
            }
        }
    }
    return true;
}

double lookup(SseStage& s, const ContextModel& model, int k, int n, float x, int c) {
    const int r = s.stageIndex;
    s.candidate = static_cast<std::uint8_t>(c);
    int b0 = 0;
    if (r < 6) b0 = orderBucket[(k >= 1 && k <= 9) ? std::size_t(k - 1) : 9];
    int e;
    if (r == 0) {
        e = s.olderByte;
    } else {
        e = front(model, n - 1);
        s.olderByte = e;
    }
    const bool lastIsLetter = isLetter(s.lastByte);
    const int letters =
        int(isLetter(c) && lastIsLetter) + int(isLetter(e) && lastIsLetter) + int(isLetter(c));
    auto f = [&](int level) { return c == front(model, level) ? 1 : 0; };
    const int bit5 = k >= 1 ? f(k - 1) : 0;
    const int bit6 = k >= 2 ? f(k - 2) : 0;
    const int t2 = k >= 3 ? f(k - 3) : 0;
    const int t3 = k >= 4 ? f(k - 4) : 0;
    const int t4 = k >= 5 ? f(k - 5) : 1;
    const int t5 = (k >= 6 && r == 0) ? f(k - 6) : 1;
    const int u = t2 + t3 + t4 + t5;
    int bit10 = 0, bit11 = 0;
    if (r == 0) {
        bit10 = int(s.hitHistory & 1u);
        if (k >= 1) {
            const int entries = entriesAt(model, k - 1);
            bit11 =
                entries > 0 && node::countAt(model.base + nodeAt(model, k - 1), entries, 0) == 1.0f;
        }
    }
    const int row =
        b0 + 8 * letters + 32 * bit5 + 64 * bit6 + 128 * u + 1024 * bit10 + 2048 * bit11;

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
    s.olderByte = s.lastByte;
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
        s.hitHistory = s.hitHistory * 2u + 1u;
    } else {
        v = double(s.output);
        s.hitHistory = s.hitHistory * 2u;
    }
    const double target = v * (1.0 / double(grown));
    s.output = float(target);
    const double a = *s.lowPoint;
    const double z = *s.highPoint;
    const double f = s.fraction;
    const double diff = a - z;
    *s.lowPoint = float(target + f * diff);
    *s.highPoint = float(double(s.output) - (diff - f * diff));
}

} // namespace zem
