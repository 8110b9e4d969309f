// Pacing of the progress line: the passes offer every progressStepBytes-th
// position, the tick counter is read only then, and a line is due at most once
// per 500 ms. Keeping both checks this cheap means progress costs nothing
// measurable per byte.
//
// Ticks are wrapping 32-bit milliseconds compared unsigned, as the counter gives
// them; the tick source is passed in so that tests can script it.
#pragma once

#include "zem/run/zem_run.h"

#include <cstdint>

namespace zem::cli {

struct ProgressPacer {
    static constexpr std::uint32_t intervalMs = 500; // least time between two lines

    explicit ProgressPacer(std::uint32_t startTick) : nextTick(startTick) {}

    // Whether a progress line is due before the byte at `position` is coded.
    template <class ReadTick> bool due(std::uint32_t position, ReadTick&& readTick) {
        if (position % progressStepBytes != 0) return false;
        const std::uint32_t now = readTick();
        if (now < nextTick) return false;
        nextTick = now + intervalMs;
        return true;
    }

    std::uint32_t nextTick; // tick at or after which the next line may be shown
};

} // namespace zem::cli
