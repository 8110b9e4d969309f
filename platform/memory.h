// Large memory areas straight from the operating system.
//
// The programs take their big buffers (text, node blocks, tables) as zero-filled,
// page-aligned mappings, never from the heap, so their cost is visible and their
// alignment guaranteed. Owners are move-only RAII objects: a run releases what it
// took when it ends, which lets tests and fuzzers run many runs in one process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace platform {

// The system's page: mappings and commits come in whole pages of it. (zem's node
// pages are 4 KB too, but by the file format's choice; see zem/model.)
constexpr std::size_t pageSize = 4096;

// A committed, zero-filled, page-aligned read-write area.
class MappedArea {
  public:
    MappedArea() = default;
    // Maps `bytes` (rounded up to whole pages); check ok() for success.
    explicit MappedArea(std::size_t bytes);
    ~MappedArea();
    MappedArea(MappedArea&& other) noexcept;
    MappedArea& operator=(MappedArea&& other) noexcept;
    MappedArea(const MappedArea&) = delete;
    MappedArea& operator=(const MappedArea&) = delete;

    bool ok() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    std::uint8_t* data_ = nullptr; // start of the mapping, nullptr when none
    std::size_t size_ = 0;         // mapped bytes, a multiple of pageSize
};

// A part of a region's address range: `bytes` of it from `offset`, both counted
// from the region's base.
struct RegionPiece {
    std::size_t offset = 0;
    std::size_t bytes = 0;
};

// Address space reserved without memory behind it; parts of it are committed on
// demand. Lets 32-bit offsets name places in one region on a 64-bit machine.
//
// The region may be sparse: pieces at fixed offsets from one base, with the space
// between them left to others. A limit on the address space (ulimit -v) counts
// reserved space as if it were used, so a run that uses a few megabytes at offsets
// up to 4 GB holds just those megabytes, not the span.
class ReservedRegion {
  public:
    // At most this many pieces (zem's region has three).
    static constexpr std::size_t maxPieces = 4;

    ReservedRegion();
    // One piece of `bytes` at offset 0, wherever the system puts it.
    explicit ReservedRegion(std::size_t bytes);
    ~ReservedRegion();
    ReservedRegion(ReservedRegion&& other) noexcept;
    ReservedRegion& operator=(ReservedRegion&& other) noexcept;
    ReservedRegion(const ReservedRegion&) = delete;
    ReservedRegion& operator=(const ReservedRegion&) = delete;

    bool ok() const { return base_ != nullptr; }
    std::uint8_t* base() const { return base_; }
    // From the base to the end of the last piece (all of it, for a region of one piece).
    std::size_t size() const;
    // Whether [offset, offset + bytes) lies inside one piece (bytes rounded up to pages).
    bool holds(std::size_t offset, std::size_t bytes) const;
    // Makes the region hold `pieces` (in offset order, not overlapping, page
    // multiples; empty ones are skipped): nothing happens for pieces it holds
    // already, and a piece that is missing or too short is reserved in place when
    // its addresses are free, keeping the base, the contents and the commits.
    // Otherwise the region starts over with just these pieces at a new base: what
    // was committed or written is gone, and base() changes. The region looks for a
    // base where every piece's place is free, a bounded number of times. False,
    // with the region empty, when no base is found or the system refuses (a limit
    // on the address space).
    bool reserve(std::span<const RegionPiece> pieces);
    // Makes [offset, offset + bytes) readable and writable; what was never
    // committed before reads as zeros, what was keeps its contents. Memory comes
    // behind a page when it is first touched, so a range sized from untrusted input
    // (a damaged header's length) costs only what is really written.
    // The offset must be a page multiple and the range inside one piece; bytes are
    // rounded up to whole pages. False when the system refuses.
    bool commit(std::size_t offset, std::size_t bytes);
    // commit, with the memory behind the whole range obtained at once, in one call
    // instead of a fault per page. Only for a range the caller is sure to fill.
    bool commitNow(std::size_t offset, std::size_t bytes);
    // commitNow, with the memory obtained by a helper thread (started on first use,
    // one per region) while the caller goes on: a page the caller touches before
    // the helper reaches it is faulted in as usual, so what the caller sees is the
    // same. For areas a run fills over some milliseconds (zem's node blocks): the
    // kernel's clearing and accounting of their pages then runs on another core.
    // Falls back to commitNow's way when no thread can be started, or when the
    // helper has many ranges waiting.
    bool commitAhead(std::size_t offset, std::size_t bytes);
    // Gives the memory behind [offset, offset + bytes) back to the system; the
    // range stays committed and reads as zeros, each page backed again when it is
    // next touched (or by the next commitNow or commitAhead over it). Both ends
    // must be page multiples. False when the system refuses.
    bool discard(std::size_t offset, std::size_t bytes);

  private:
    struct Backer; // the helper thread and its queue of ranges
    // Stops the helper (dropping what it has not begun) and unmaps every piece.
    void release();
    // Reserves `pieces` in an empty region; see reserve.
    bool place(std::span<const RegionPiece> pieces);
    // Reserves the missing part of `wanted` at its place; false when that is taken.
    bool reserveInPlace(const RegionPiece& wanted);

    // Ranges [first, second) of offsets, in order and apart: what was made
    // writable, and what was backed. A run that uses the region again commits the
    // same ranges again; finding them here spares a system call each (a framed
    // file of many small frames sets up a run per frame).
    using Extents = std::vector<std::pair<std::size_t, std::size_t>>;
    static bool covers(const Extents& extents, std::size_t begin, std::size_t end);
    static void add(Extents& extents, std::size_t begin, std::size_t end);
    static void remove(Extents& extents, std::size_t begin, std::size_t end);

    std::uint8_t* base_ = nullptr;                // the pieces' origin, nullptr when none
    std::array<RegionPiece, maxPieces> pieces_{}; // reserved, in offset order
    std::size_t pieceCount_ = 0;                  // pieces_ in use
    std::unique_ptr<Backer> backer_;              // started by the first commitAhead, then kept
    Extents committed_;                           // writable: committed since the region was placed
    Extents backed_;                              // with memory asked for at once (commitNow/Ahead)
};

} // namespace platform
