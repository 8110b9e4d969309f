// Linux mappings behind MappedArea and ReservedRegion: anonymous private mmap,
// which the kernel hands out page-aligned and zero-filled.
#include "platform/memory.h"

#include <sys/mman.h>

#include <utility>

namespace platform {
namespace {
std::size_t roundUpToPages(std::size_t bytes) {
    return (bytes + pageSize - 1) / pageSize * pageSize;
}
} // namespace

MappedArea::MappedArea(std::size_t bytes) {
    std::size_t size = roundUpToPages(bytes == 0 ? 1 : bytes);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

MappedArea::~MappedArea() {
    if (data_) munmap(data_, size_);
}

MappedArea::MappedArea(MappedArea&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedArea& MappedArea::operator=(MappedArea&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReservedRegion::ReservedRegion(std::size_t bytes) {
    std::size_t size = roundUpToPages(bytes);
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

ReservedRegion::~ReservedRegion() {
    if (base_) munmap(base_, size_);
}

ReservedRegion::ReservedRegion(ReservedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReservedRegion& ReservedRegion::operator=(ReservedRegion&& other) noexcept {
    if (this != &other) {
        if (base_) munmap(base_, size_);
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool ReservedRegion::commit(std::size_t offset, std::size_t bytes) {
    if (!base_ || offset % pageSize != 0 || offset > size_ || bytes > size_ - offset) return false;
    if (bytes == 0) return true;
    const std::size_t length = roundUpToPages(bytes);
    if (mprotect(base_ + offset, length, PROT_READ | PROT_WRITE) != 0) return false;
#ifdef MADV_POPULATE_WRITE
    // Callers commit what they are about to fill (zem: a node block, the text), so
    // the pages are backed now, in one call: first touches would otherwise take a
    // fault each, a trap that costs more than clearing the page in a virtual machine
    // (about 3 % of zem's time on a large file). Only a hint: when the kernel
    // declines (too old, memory short), first touches fault the pages in as before.
    madvise(base_ + offset, length, MADV_POPULATE_WRITE);
#endif
    return true;
}

} // namespace platform
