// Secondary estimation stages: one per leading candidate rank.
//
// A stage maps the model's share x of a candidate to a probability through one of
// 4096 piecewise-linear curves of seven points; a 12-bit context picks the curve
// (how many levels hold the candidate, whether it is the latest symbol of its
// contexts, letters around it, and for rank 0 the previous outcome). After each
// byte the two points around x move towards what happened, at a rate that slows
// from 1/51 to 1/512 as a segment gathers evidence.
//
// A row is set to its starting contents the first time a lookup reaches it, not
// when the stage is made: a short text touches a few hundred of the 4096 rows, and
// writing all of them cost more than coding such a text. A run that makes its
// stages again over the same memory only clears the rows' ready marks.
#pragma once

#include "platform/memory.h"
#include "zem/model/context_model.h"

#include <cstdint>
#include <vector>

namespace zem {

constexpr int sseRows = 4096;
constexpr int ssePoints = 7;
constexpr std::size_t sseTableFloats = std::size_t(sseRows) * ssePoints;

struct SseStage {
    std::int32_t lastByte = 0;       // byte coded at this stage's last update
    std::int32_t byteBeforeLast = 0; // byte coded at the update before; rank 0's neighbour byte
    std::int32_t stageIndex = 0;     // the rank this stage serves
    std::int32_t lastWasHit = 0;     // 1 when the last update's candidate was the byte
    float* curve = nullptr;          // [4096][7] probabilities at x = p/6
    float* weightTable = nullptr; // [4096][7] adaptation weight of each segment, at its lower point
    std::uint8_t* rowReady = nullptr; // [4096]: 1 once the row holds its starting contents
    std::uint8_t candidate = 0;       // byte value of the last lookup
    float output = 0;       // clamped probability of the last lookup; the target after update
    std::uint32_t cell = 0; // the last lookup's lower point: curve[cell], curve[cell + 1] and
                            // its weight weightTable[cell]
    float fraction = 0;     // interpolation fraction of the last lookup
    std::int32_t used = 0;  // 1 between a lookup and its update
};

// All stages of a run and the memory behind their tables, kept for the next run.
struct SseStages {
    platform::MappedArea memory;
    std::vector<SseStage> stage;
};

// Creates `depth` stages whose rows start as identity curves with weights of 50;
// reuses the memory of earlier stages when it is large enough. False when the
// memory cannot be had.
bool createSseStages(SseStages& stages, int depth);

// The stage's probability that candidate c (held by the k lowest levels, k = 0 when
// none; n active levels; model share x in [0, 1]) is the byte.
double lookup(SseStage& s, const ContextModel& model, int k, int n, float x, int c);

// How much of a segment's weight each update keeps: 1 - 1/512.
constexpr float sseStageDecay = 0.998046875f;

// Moves the looked-up segment towards the outcome for coded byte d. Inline, so
// that the coder's loop over the stages after each byte makes no calls; bounded
// by the chain of double operations from the weight to the two points, the
// division among them.
inline void update(SseStage& s, int d) {
    float* point = s.curve + s.cell;
    float* weight = s.weightTable + s.cell;
    const float w = *weight;
    const float decayedOutput = float((double(s.output) * double(w)) * double(sseStageDecay));
    const float decayed = float(double(w) * double(sseStageDecay));
    const float grown = float(double(decayed) + 1.0);
    const int hit = d == s.candidate ? 1 : 0;
    double v = double(decayedOutput);
    if (hit) v = v + 1.0;
    const double target = v * (1.0 / double(grown));
    const float output = float(target);
    const double a = point[0];
    const double z = point[1];
    const double fraction = s.fraction;
    const double diff = a - z;
    point[0] = float(target + fraction * diff);
    point[1] = float(double(output) - (diff - fraction * diff));
    *weight = grown;
    s.output = output;
    s.lastWasHit = hit;
    s.byteBeforeLast = s.lastByte;
    s.lastByte = d;
    s.used = 0;
}

} // namespace zem
