// The ranked coding of one byte.
//
// A byte is not coded bit by bit or from a frequency table: byte values are tried
// one by one in rank order (the top context's most recent symbols, then the values
// of each level from the highest down, then the values no level holds), each with
// an integer share of the coder's total. The first sseDepth ranks take their share
// through a secondary estimation stage, the rest in proportion to their mass. The
// usual byte is found among the top node's first entries, before the full list is
// ever built.
#pragma once

#include "zem/coder/range_coder.h"
#include "zem/estimator/estimator_constants.h"
#include "zem/estimator/level_weighting.h"
#include "zem/estimator/sse/sse_stage.h"
#include "zem/model/context_model.h"

#include <array>
#include <cstdint>

namespace zem {

// levelCounts holds one row of this many floats (one per byte value) per level.
constexpr std::size_t levelCountRow = 256;
constexpr std::size_t levelCountsBytes = std::size_t(maxLevels) * levelCountRow * sizeof(float);

// Everything the estimator keeps for one run.
// The level tables are the model's (ContextModel::tables): one run, one set.
struct Estimator {
    float* levelCounts = nullptr; // [2048][256]: counts of values per level, copied while coding
    std::array<std::int16_t, 256> topLevelOf{}; // highest active level holding each value, or -1
    // The candidate list in rank order; one byte more than the 256 values, because
    // the list is built by writing every value seen at the next place and counting
    // only the new ones (see buildList).
    std::array<std::uint8_t, 257> candidates{};
    // The count at every active level of the last candidate searched level by level
    // (the front phase and the searched ranks; 0 where a level lacks it), for
    // chooseBestLevel. Contiguous, so that a candidate's search writes one line
    // where levelCounts' rows would take one line per level.
    std::array<float, maxLevels> searchedCounts{};
    Reciprocals reciprocals; // 1/i as floats
    LevelWeights weights;    // per-byte working state
    alignas(16)
        std::array<double, maxLevels> wideWeight{}; // levelWeight as doubles, for the list ranks
    SseStages stages;                               // one stage per rank below sseDepth
    int sseDepth = 0; // ranks 0..sseDepth-1 of every byte take their share through a stage
};

// The interval every byte value would get at position `pos`, in rank order,
// without coding anything or teaching the model (the stages consulted keep their
// lookup pending). For tests and analysis tools.
struct CandidateShare {
    int byte;
    std::uint32_t lo, hi;
};
std::array<CandidateShare, 256> listShares(Estimator& est, ContextModel& model, std::uint32_t pos);

// Codes `byte` at position `pos` and teaches the model.
void encodeByte(Estimator& est, ContextModel& model, RangeEncoder& coder, int byte,
                std::uint32_t pos);

// Decodes the byte at `pos`, stores it in the text and teaches the model.
// Returns the byte, or -1 when the stream cannot have come from the encoder.
int decodeByte(Estimator& est, ContextModel& model, RangeDecoder& coder, std::uint32_t pos);

} // namespace zem
