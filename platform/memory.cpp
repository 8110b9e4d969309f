// Linux mappings behind MappedArea and ReservedRegion: anonymous private mmap,
// which the kernel hands out page-aligned and zero-filled. A region's pieces are
// PROT_NONE mappings without swap reserved; a commit opens part of one with
// mprotect.
#include "platform/memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace platform {
namespace {
std::size_t roundUpToPages(std::size_t bytes) {
    return (bytes + pageSize - 1) / pageSize * pageSize;
}

// Where regions of several pieces go: from 32 TB on, above AddressSanitizer's
// shadow (up to 16 TB on x86-64) and far below the program, its heap, the
// libraries and the stacks (from about 85 TB on x86-64).
// Nothing else asks for addresses there, so the space between a region's pieces
// stays free for them to grow into. Every placement takes the next slot of the
// window, so regions placed at once on several threads do not meet; the window
// wraps, and a slot still in use costs one more attempt.
constexpr std::uintptr_t windowStart = std::uintptr_t(1) << 45;
constexpr std::uintptr_t windowEnd = std::uintptr_t(1) << 46;
constexpr std::uintptr_t slotRounding = std::uintptr_t(1) << 30;
constexpr int placeAttempts = 8; // bases tried before the region gives up
std::atomic<std::uintptr_t> windowCursor{0};

// The room a region of `span` bytes takes in the window.
std::uintptr_t slotBytes(std::uintptr_t span) {
    return (span + slotRounding - 1) / slotRounding * slotRounding;
}

std::uintptr_t nextSlot(std::uintptr_t span) {
    const std::uintptr_t step = slotBytes(span);
    const std::uintptr_t room = windowEnd - windowStart;
    if (step >= room) return windowStart;
    return windowStart + windowCursor.fetch_add(step, std::memory_order_relaxed) % (room - step);
}

// Reserves `bytes` of address space at `at`: exactly there when `exact` (nullptr
// when the place is taken, or the system refuses), else there if it is free and
// wherever the system likes otherwise (nullptr only when it refuses).
std::uint8_t* reserveAddresses(std::uintptr_t at, std::size_t bytes, bool exact) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#ifdef MAP_FIXED_NOREPLACE
    if (exact) flags |= MAP_FIXED_NOREPLACE;
#endif
    void* p = mmap(reinterpret_cast<void*>(at), bytes, PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (exact && reinterpret_cast<std::uintptr_t>(p) != at) {
        munmap(p, bytes); // a kernel before 4.17 takes the flag for a hint
        return nullptr;
    }
    return static_cast<std::uint8_t*>(p);
}

// Pieces a region can take: page multiples in offset order, none overlapping the
// next, empty ones left out. Their count, or -1 when they break the rules.
int countPieces(std::span<const RegionPiece> pieces, std::size_t most) {
    std::size_t count = 0, end = 0;
    for (const RegionPiece& p : pieces) {
        if (p.bytes == 0) continue;
        if (p.offset % pageSize != 0 || p.bytes % pageSize != 0 || p.offset < end ||
            p.bytes > SIZE_MAX - p.offset || ++count > most) {
            return -1;
        }
        end = p.offset + p.bytes;
    }
    return int(count);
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
// The thread allocates and frees nothing (a POSIX thread on a small stack, its
// ranges in a fixed ring): a free on it would give it a malloc arena of its own,
// 64 MB more address space (128 MB while it is made), and std::thread frees its
// state on the thread. A run under a limit (ulimit -v) should not pay that.
struct ReservedRegion::Backer {
    // More than a run queues while the thread keeps up; a range that finds the
    // ring full is backed by the owner (commitAhead).
    static constexpr std::size_t capacity = 64;
    static constexpr std::size_t stackBytes = std::size_t(256) << 10;
    std::mutex mutex;
    std::condition_variable wake;
    std::array<std::pair<std::uint8_t*, std::size_t>, capacity> ranges; // the ring
    std::size_t oldest = 0;  // ring index of the range waiting longest
    std::size_t waiting = 0; // ranges in the ring
    bool stopping = false;
    pthread_t thread{};   // valid once started
    bool started = false; // the thread runs and must be joined

    // Starts the thread; false when the system gives none.
    bool start() {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setstacksize(&attributes, stackBytes);
        started = pthread_create(
                      &thread, &attributes,
                      [](void* self) -> void* {
                          static_cast<Backer*>(self)->run();
                          return nullptr;
                      },
                      this) == 0;
        pthread_attr_destroy(&attributes);
        return started;
    }
    ~Backer() {
        if (!started) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        pthread_join(thread, nullptr);
    }
    // False when the ring is full.
    bool add(std::uint8_t* start, std::size_t length) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (waiting == capacity) return false;
            ranges[(oldest + waiting++) % capacity] = {start, length};
        }
        wake.notify_one();
        return true;
    }
    void run() {
        // Named so that `top -H`, a profiler or the speed benchmark can tell its
        // share of the run's time from the coding thread's.
        pthread_setname_np(pthread_self(), "zem-backer");
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || waiting != 0; });
            if (stopping) return;
            const auto range = ranges[oldest];
            oldest = (oldest + 1) % capacity;
            --waiting;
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
    const RegionPiece whole{0, roundUpToPages(bytes)};
    place({&whole, 1});
}

ReservedRegion::~ReservedRegion() {
    release();
}

ReservedRegion::ReservedRegion(ReservedRegion&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), pieces_(other.pieces_),
      pieceCount_(std::exchange(other.pieceCount_, 0)), backer_(std::move(other.backer_)),
      committed_(std::exchange(other.committed_, {})), backed_(std::exchange(other.backed_, {})) {}

ReservedRegion& ReservedRegion::operator=(ReservedRegion&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        pieces_ = other.pieces_;
        pieceCount_ = std::exchange(other.pieceCount_, 0);
        backer_ = std::move(other.backer_);
        committed_ = std::exchange(other.committed_, {});
        backed_ = std::exchange(other.backed_, {});
    }
    return *this;
}

void ReservedRegion::release() {
    // The helper goes first: it must not touch a range once it is unmapped (the
    // address may be mapped afresh by then).
    backer_.reset();
    for (std::size_t i = 0; i < pieceCount_; ++i)
        munmap(base_ + pieces_[i].offset, pieces_[i].bytes);
    base_ = nullptr;
    pieceCount_ = 0;
    committed_.clear();
    backed_.clear();
}

std::size_t ReservedRegion::size() const {
    if (pieceCount_ == 0) return 0;
    const RegionPiece& last = pieces_[pieceCount_ - 1];
    return last.offset + last.bytes;
}

bool ReservedRegion::holds(std::size_t offset, std::size_t bytes) const {
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        const RegionPiece& p = pieces_[i];
        if (offset < p.offset || offset - p.offset > p.bytes) continue;
        // A range at a piece's end may begin the next piece, right behind it.
        const std::size_t room = p.bytes - (offset - p.offset);
        if (bytes <= room && roundUpToPages(bytes) <= room) return true;
    }
    return false;
}

bool ReservedRegion::place(std::span<const RegionPiece> pieces) {
    const int count = countPieces(pieces, maxPieces);
    if (count <= 0) return false;
    std::array<RegionPiece, maxPieces> wanted{};
    std::size_t n = 0;
    for (const RegionPiece& p : pieces)
        if (p.bytes != 0) wanted[n++] = p;
    const RegionPiece& first = wanted[0];
    const std::uintptr_t span = wanted[n - 1].offset + wanted[n - 1].bytes - first.offset;
    // One piece goes wherever the system puts it; more need a base with room at
    // every offset, which the window nearly always has at the first try.
    std::uintptr_t hint = n == 1 ? 0 : nextSlot(span);
    for (int attempt = 0; attempt < placeAttempts; ++attempt) {
        std::uint8_t* landed =
            reserveAddresses(hint == 0 ? 0 : hint + first.offset, first.bytes, false);
        if (!landed) return false; // the system refuses even the first piece anywhere
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(landed);
        std::size_t placed = 1;
        if (at >= first.offset) {
            const std::uintptr_t base = at - first.offset;
            while (placed < n &&
                   reserveAddresses(base + wanted[placed].offset, wanted[placed].bytes, true)) {
                ++placed;
            }
            if (placed == n) {
                base_ = reinterpret_cast<std::uint8_t*>(base);
                pieces_ = wanted;
                pieceCount_ = n;
                return true;
            }
            for (std::size_t i = 1; i < placed; ++i) {
                munmap(reinterpret_cast<void*>(base + wanted[i].offset), wanted[i].bytes);
            }
        }
        munmap(landed, first.bytes);
        // The next slot; but where the system put the first piece elsewhere than
        // asked (a slot still in use, an address space too small for the window),
        // the span below that place, which a top-down allocator has not reached.
        const std::uintptr_t step = slotBytes(span);
        const bool elsewhere = at != hint + first.offset;
        hint = elsewhere && at >= first.offset + 2 * step
                   ? (at - first.offset - step) / slotRounding * slotRounding
                   : nextSlot(span);
    }
    return false;
}

bool ReservedRegion::reserveInPlace(const RegionPiece& wanted) {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(base_);
    const std::size_t end = wanted.offset + wanted.bytes;
    for (std::size_t i = 0; i < pieceCount_; ++i) {
        RegionPiece& p = pieces_[i];
        const std::size_t pieceEnd = p.offset + p.bytes;
        const bool next = i + 1 < pieceCount_;
        // Starting inside the piece or right behind it (where no next piece begins).
        if (p.offset <= wanted.offset &&
            (wanted.offset < pieceEnd ||
             (wanted.offset == pieceEnd && !(next && pieces_[i + 1].offset == pieceEnd)))) {
            // The piece grows at its end, up to the next piece at most.
            if (next && pieces_[i + 1].offset < end) return false;
            if (!reserveAddresses(base + pieceEnd, end - pieceEnd, true)) return false;
            p.bytes = end - p.offset;
            return true;
        }
        if (p.offset < end && wanted.offset < pieceEnd) return false; // reaches into a piece
    }
    if (pieceCount_ == maxPieces || !reserveAddresses(base + wanted.offset, wanted.bytes, true)) {
        return false;
    }
    std::size_t i = pieceCount_++;
    for (; i > 0 && pieces_[i - 1].offset > wanted.offset; --i) pieces_[i] = pieces_[i - 1];
    pieces_[i] = wanted;
    return true;
}

bool ReservedRegion::reserve(std::span<const RegionPiece> pieces) {
    if (countPieces(pieces, maxPieces) < 0) return false;
    if (base_) {
        bool inPlace = true;
        for (const RegionPiece& p : pieces) {
            if (p.bytes == 0 || holds(p.offset, p.bytes)) continue;
            if (!reserveInPlace(p)) {
                inPlace = false;
                break;
            }
        }
        if (inPlace) return true;
        release();
    }
    return place(pieces);
}

bool ReservedRegion::covers(const Extents& extents, std::size_t begin, std::size_t end) {
    for (const auto& [first, last] : extents)
        if (first <= begin && end <= last) return true;
    return false;
}

void ReservedRegion::add(Extents& extents, std::size_t begin, std::size_t end) {
    Extents merged;
    for (const auto& e : extents) {
        if (e.second < begin || end < e.first) {
            merged.push_back(e);
        } else {
            begin = std::min(begin, e.first);
            end = std::max(end, e.second);
        }
    }
    merged.emplace_back(begin, end);
    std::sort(merged.begin(), merged.end());
    extents = std::move(merged);
}

void ReservedRegion::remove(Extents& extents, std::size_t begin, std::size_t end) {
    Extents kept;
    for (const auto& e : extents) {
        if (e.second <= begin || end <= e.first) {
            kept.push_back(e);
            continue;
        }
        if (e.first < begin) kept.emplace_back(e.first, begin);
        if (end < e.second) kept.emplace_back(end, e.second);
    }
    extents = std::move(kept);
}

bool ReservedRegion::discard(std::size_t offset, std::size_t bytes) {
    if (!base_ || offset % pageSize != 0 || bytes % pageSize != 0) return false;
    if (bytes == 0) return true;
    if (!covers(committed_, offset, offset + bytes)) return false;
    if (madvise(base_ + offset, bytes, MADV_DONTNEED) != 0) return false;
    remove(backed_, offset, offset + bytes);
    return true;
}

bool ReservedRegion::commit(std::size_t offset, std::size_t bytes) {
    if (!base_ || offset % pageSize != 0 || !holds(offset, bytes)) return false;
    if (bytes == 0) return true;
    const std::size_t end = offset + roundUpToPages(bytes);
    if (covers(committed_, offset, end)) return true;
    if (mprotect(base_ + offset, end - offset, PROT_READ | PROT_WRITE) != 0) return false;
    add(committed_, offset, end);
    return true;
}

bool ReservedRegion::commitNow(std::size_t offset, std::size_t bytes) {
    if (!commit(offset, bytes)) return false;
    if (bytes == 0) return true;
    const std::size_t end = offset + roundUpToPages(bytes);
    if (covers(backed_, offset, end)) return true;
    back(base_ + offset, end - offset);
    add(backed_, offset, end);
    return true;
}

bool ReservedRegion::commitAhead(std::size_t offset, std::size_t bytes) {
    if (!commit(offset, bytes)) return false;
    if (bytes == 0) return true;
    const std::size_t end = offset + roundUpToPages(bytes);
    if (covers(backed_, offset, end)) return true;
    add(backed_, offset, end);
    if (!backer_) {
        try {
            backer_ = std::make_unique<Backer>();
            if (!backer_->start()) backer_.reset();
        } catch (const std::exception&) {
            // No memory for the helper: the range is backed here, as commitNow does.
        }
    }
    if (!backer_ || !backer_->add(base_ + offset, roundUpToPages(bytes))) {
        back(base_ + offset, roundUpToPages(bytes));
    }
    return true;
}

} // namespace platform
