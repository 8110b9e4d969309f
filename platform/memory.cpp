// Linux mappings behind MappedArea and ReservedRegion: anonymous private mmap,
// which the kernel hands out page-aligned and zero-filled.
#include "platform/memory.h"

#include <sys/mman.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {
namespace {
std::size_t roundUpToPages(std::size_t bytes) {
    return (bytes + pageSize - 1) / pageSize * pageSize;
}

// Asks the kernel to back committed pages now, in one call: first touches would
// otherwise take a fault each, a trap that costs more than clearing the page in a
// virtual machine (about 3 % of zem's time on a large file). Only a hint: when the
// kernel declines (too old, memory short), first touches fault the pages in as
// before. Populating pages already present changes nothing.
void back(std::uint8_t* start, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
    madvise(start, length, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)length;
#endif
}
} // namespace

// One thread that backs the ranges handed to it, in order. The owner's thread may
// write to a range at the same time: backing a page never changes its contents.
struct ReservedRegion::Backer {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::uint8_t*, std::size_t>> ranges; // waiting, oldest first
    bool stopping = false;
    std::thread thread; // declared last: it starts once the members above exist

    Backer() : thread([this] { run(); }) {}
    ~Backer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void add(std::uint8_t* start, std::size_t length) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ranges.emplace_back(start, length);
        }
        wake.notify_one();
    }
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !ranges.empty(); });
            if (stopping) return;
            const auto range = ranges.front();
            ranges.pop_front();
            lock.unlock();
            back(range.first, range.second);
            lock.lock();
        }
    }
};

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

ReservedRegion::ReservedRegion() = default;

ReservedRegion::ReservedRegion(std::size_t bytes) {
    std::size_t size = roundUpToPages(bytes);
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

ReservedRegion::~ReservedRegion() {
    release();
}

ReservedRegion::ReservedRegion(ReservedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
      backer_(std::move(other.backer_)) {}

ReservedRegion& ReservedRegion::operator=(ReservedRegion&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        backer_ = std::move(other.backer_);
    }
    return *this;
}

void ReservedRegion::release() {
    // The helper goes first: it must not touch the range once it is unmapped (the
    // address may be mapped afresh by then).
    backer_.reset();
    if (base_) munmap(base_, size_);
    base_ = nullptr;
    size_ = 0;
}

bool ReservedRegion::commit(std::size_t offset, std::size_t bytes) {
    if (!base_ || offset % pageSize != 0 || offset > size_ || bytes > size_ - offset) return false;
    if (bytes == 0) return true;
    return mprotect(base_ + offset, roundUpToPages(bytes), PROT_READ | PROT_WRITE) == 0;
}

bool ReservedRegion::commitNow(std::size_t offset, std::size_t bytes) {
    if (!commit(offset, bytes)) return false;
    if (bytes != 0) back(base_ + offset, roundUpToPages(bytes));
    return true;
}

bool ReservedRegion::commitAhead(std::size_t offset, std::size_t bytes) {
    if (!commit(offset, bytes)) return false;
    if (bytes == 0) return true;
    if (!backer_) {
        try {
            backer_ = std::make_unique<Backer>();
        } catch (const std::exception&) {
            // No thread (or no memory for one) to be had: back the range here, as
            // commitNow does.
        }
    }
    if (backer_) {
        backer_->add(base_ + offset, roundUpToPages(bytes));
    } else {
        back(base_ + offset, roundUpToPages(bytes));
    }
    return true;
}

} // namespace platform
