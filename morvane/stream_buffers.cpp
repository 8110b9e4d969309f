// Lazy commitment of the output region: the first step is small, later steps
// double what is committed, so memory in use stays within twice the output.
#include "morvane/stream_buffers.h"

#include <algorithm>
#include <limits>

namespace morvane {
namespace {
constexpr std::size_t firstCommit = 64 * 1024; // bytes committed at the first byte
} // namespace

bool OutputBuffer::reset(std::uint64_t limit) {
    region_ = platform::ReservedRegion();
    writePos_ = 0;
    committed_ = 0;
    failed_ = false;
    if (limit > std::numeric_limits<std::size_t>::max() - platform::pageSize) {
        failed_ = true;
        return false;
    }
    // A reservation of no bytes is refused by the system; an empty output still
    // needs a valid address for its (empty) content.
    region_ = platform::ReservedRegion(std::max<std::size_t>(static_cast<std::size_t>(limit), 1));
    if (!region_.ok()) failed_ = true;
    return region_.ok();
}

bool OutputBuffer::grow() {
    if (failed_ || committed_ >= region_.size()) {
        failed_ = true;
        return false;
    }
    std::size_t target = std::min(region_.size(), std::max(firstCommit, committed_ * 2));
    if (!region_.commit(committed_, target - committed_)) {
        failed_ = true;
        return false;
    }
    committed_ = target;
    return true;
}

} // namespace morvane
