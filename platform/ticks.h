// The millisecond tick counter: a monotonic clock read as wrapping 32-bit
// milliseconds. Elapsed times are unsigned differences, so a wrap between two
// readings still gives the right answer for spans under 49 days.
#pragma once

#include <cstdint>

namespace platform {

std::uint32_t tickMilliseconds();

} // namespace platform
