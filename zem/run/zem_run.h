// One compression or decompression run of zem, as a library.
//
// ZemRun owns everything a run needs (the address region with the text and the
// context tree, the estimator's working state, the secondary estimation stages,
// the coder) and releases it when destroyed, so tests, fuzzers and the tuner can
// run many runs in one process. A ZemRun may run again: it keeps its memory and
// clears only what the last run wrote, which makes a short run cheap where a
// fresh one pays page faults for every area it touches. The command-line program
// is a thin driver over it: it opens files, prints messages and calls encode or
// decode.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zem {

struct TunedTables;

// The longest text a one-stream file holds: its length field is a signed
// 32-bit number. Longer inputs go into framed files, in blocks of at most this.
inline constexpr std::uint32_t largestText = (1u << 31) - 1;

// What each setting may be, for the command line, the library and the decoder
// alike: a header that holds anything else is damage.
inline constexpr std::int32_t largestLevelLimit = 2048;  // levels of the model
inline constexpr std::int32_t largestBlockBudget = 2047; // 1 MB blocks of the region
inline constexpr std::int32_t largestSseDepth = 255;     // one byte in the header

// The node pool's page, the unit of RunFigures::pagesInUse (the model's own page,
// fixed by the format; not the system's).
inline constexpr std::uint32_t nodePageBytes = 4096;

// The three model settings that a compressed file stores in its header; the
// defaults here are the program's and the library's.
struct Settings {
    std::int32_t levelLimit = 257;   // model order + 1, 0..2048
    std::int32_t blockBudget = 1024; // 1 MB blocks the node pool may obtain, 1..2047
    std::int32_t sseDepth = 5;       // ranks coded through a secondary estimation stage, 0..255
};

enum class RunStatus {
    ok,
    notEnoughMemory, // text buffer, tables or stages could not be obtained
    blockRefused,    // the system refused a 1 MB block of the node pool
    damaged,         // the compressed input is not something the encoder made
    tooLarge,        // the source holds 2^31 bytes or more
    readFailed,      // the source could not be read completely
};

// Figures shown by the progress line and the report.
struct RunFigures {
    std::uint32_t textLength = 0;    // N, the uncompressed length
    std::uint64_t codedPosition = 0; // compressed bytes written (encode) or consumed (decode)
    std::uint32_t pagesInUse = 0;    // node pages (nodePageBytes each) handed to size classes
};

// Positions between two offers of progress: the passes test it once per byte, so
// it is a power of two.
inline constexpr std::uint32_t progressStepBytes = 512;
static_assert((progressStepBytes & (progressStepBytes - 1)) == 0, "a power of two");

// Calls the passes make into the driver; any of them may be empty.
struct PassHooks {
    // Before the byte at position p is coded, for every p (1 <= p < N) that is a
    // multiple of progressStepBytes.
    std::function<void(std::uint32_t p)> progressStep;
    // As soon as the last byte is coded, before the coder's final flush.
    std::function<void()> passEnd;
    // Encoding: when set, receives the cost of every byte in bits, one value a
    // byte of the text: 8 for the first (the header holds it as it is), and for
    // each later byte what its intervals took of the coder's range, -log2 of the
    // share it kept, over all its decisions and stages exactly as coded. The
    // costs of bytes 1..N-1 sum to the coded stream's bits less the final flush's
    // 32 to 40. Costing reads the coder only, so the file stays the same.
    float* byteCosts = nullptr;
};

// When a compression that may end its file early does so. While the node budget
// lasts the model keeps learning and nothing is cut. Once it is spent the tree
// stops growing, and bytes the tree has not seen cost 9 to 20 bits each: a frozen
// model still codes data like what it has seen well, but data of a new kind (the
// next file of a tar) far worse than a fresh model would. So from then on the
// coded output of every window of `windowBytes` is compared with the file's mean
// rate so far, and the file ends where the first window that costs more than
// `worseBy` above that mean began; the caller starts a fresh model there.
// The defaults were chosen on a 95 MB tar of headers, Perl modules and programs
// (docs/performance.md): windows of 128 KB with no margin gave the smallest file,
// 2.7 % below ending frames as soon as the budget is spent.
struct FrameRule {
    std::uint32_t windowBytes = 1u << 17; // a multiple of progressStepBytes
    double worseBy = 0.0;                 // the margin over the mean rate
};

// The header of a one-stream file (docs/format.md): the text's length, its first
// byte and, for two bytes or more, the settings it was coded with.
struct OneStreamHeader {
    std::uint32_t length = 0;
    std::uint8_t first = 0;
    Settings settings;     // as stored; the defaults for a text of fewer than 2 bytes
    std::size_t bytes = 0; // the header's own length: 4, 5 or 10
};
// The header's length for a text of `length` bytes.
std::size_t oneStreamHeaderBytes(std::uint32_t length);
// Reads and checks the header at the start of `file`; nullopt when a field is
// out of range or `file` ends inside the header.
std::optional<OneStreamHeader> readOneStreamHeader(std::span<const std::uint8_t> file);
// The longest one-stream file a text of `length` bytes can give: a byte costs the
// coder at most about 23 bits, under 3 bytes, and the flush adds a few. Anything
// longer is not the encoder's, so a decoder reads no further.
std::uint64_t largestOneStreamFile(std::uint32_t length);
// Whether a one-stream file of `fileBytes` bytes could hold the text `header`
// announces: neither shorter than its bits need nor longer than the encoder
// writes. The decoder refuses every other length before it takes any memory.
bool lengthFits(const OneStreamHeader& header, std::uint64_t fileBytes);

// One run at a time; each call to encodeStream, encode or decode is a whole run
// that starts from nothing, whatever this object ran before.
class ZemRun {
  public:
    // `tables` must outlive the run; nullptr selects the program's compiled-in tables.
    explicit ZemRun(const TunedTables* tables = nullptr);
    ~ZemRun();
    ZemRun(const ZemRun&) = delete;
    ZemRun& operator=(const ZemRun&) = delete;

    // Compresses `length` bytes read from `source` into `coded` (header included).
    RunStatus encodeStream(std::FILE* source, std::uint64_t length, const Settings& settings,
                           std::vector<std::uint8_t>& coded, const PassHooks& hooks = {});
    // Compresses bytes already in memory.
    RunStatus encode(std::span<const std::uint8_t> source, const Settings& settings,
                     std::vector<std::uint8_t>& coded, const PassHooks& hooks = {});
    // Compresses the longest start of `source` that one model should code under
    // `rule`, as the complete one-stream file of exactly those bytes: the same
    // bytes encode() makes of them alone. `taken` says how many bytes it holds
    // (all of them when nothing was cut). The progress hook sees positions that
    // may pass `taken`, since a cut is found one window after its place.
    // `source` is given up: its memory goes back as soon as the run's text holds
    // the bytes, so that a block is not held twice while its model grows. From
    // then on text() holds all of them, the frame's and those after its cut, until
    // the run's next pass.
    RunStatus encodeFrame(std::vector<std::uint8_t>& source, const Settings& settings,
                          const FrameRule& rule, std::vector<std::uint8_t>& coded,
                          std::uint32_t& taken, const PassHooks& hooks = {});
    // Decompresses a whole compressed file with the settings its header holds;
    // on ok, text() holds the result.
    RunStatus decode(std::span<const std::uint8_t> coded, const PassHooks& hooks = {});

    // The uncompressed text of the run (the source, or what was decoded).
    std::span<const std::uint8_t> text() const;
    // Gives back the memory of the last pass's node blocks while text() stays as
    // it is: after a frame was cut, the rest of the block is then copied out
    // beside the text alone rather than beside a spent model too. The figures keep
    // the pass's text length but no longer its pages. The next pass starts as
    // after any other.
    void releaseModel();
    RunFigures figures() const;
    // Bytes held by nodes on the pool's free lists (for the report).
    std::uint32_t freeNodeBytes() const;
    // The settings as stored in the header (levelLimit raised from 0 to 1, the budget
    // less the block taken by the model start).
    Settings storedSettings() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zem
