// Fixed constants of the estimator that are not tuned: the coder's scale, the
// reciprocal table, the order buckets of the secondary estimation stages and the
// stages' starting contents.
#pragma once

#include <array>
#include <cstdint>

namespace zem {

constexpr std::int32_t startingScale = 9'999'488; // coder total less 2 x 256
constexpr double escapeFloor = 0.0001;
constexpr double uniformShareFactor = 0.00390625; // 1/256
constexpr int frontEntries = 5;                   // top-node entries tried before the list
constexpr int searchedRanks = 3; // list ranks whose counts are searched, not copied (speed only)
constexpr int maxCandidates = 256;

// reciprocals[i] = 1/i rounded to float; entry 0 is 0 (an empty root spreads nothing).
struct Reciprocals {
    std::array<float, 257> value{};
    Reciprocals() {
        for (int i = 1; i <= 256; ++i) value[std::size_t(i)] = float(1.0 / double(i));
    }
};

// Maps (number of levels holding a candidate) - 1 to a stage bucket; index 9 also
// serves candidates held by no level.
constexpr std::array<int, 10> orderBucket = {0, 0, 1, 2, 3, 4, 4, 4, 5, 5};

} // namespace zem
