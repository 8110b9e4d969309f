// CLOCK_MONOTONIC never jumps with the wall clock, so timings stay sane.
#include "platform/ticks.h"

#include <time.h>

namespace platform {

std::uint32_t tickMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

} // namespace platform
