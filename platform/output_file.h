// The one way every program writes a result: nothing half-written, nothing lost.
//
// A result is written to a fresh temporary file beside its destination (same
// folder, so the same file system and an atomic rename), created with O_EXCL so
// that a name planted in advance, a symbolic link included, is never opened.
// Only when the run has succeeded is the temporary flushed, synced and renamed
// over the destination; until then whatever stood there is untouched, and a
// failed run removes the temporary again. A destination that exists and is not
// a regular file (/dev/null, a pipe, a terminal) cannot be replaced by a rename
// and is written in place instead.
//
// A run that is interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT) would skip every
// destructor, so the temporaries in flight are also listed where a signal
// handler can find them: removeOutputsOnInterrupt() installs handlers that
// delete them and end the process with status 128 + signal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <span>
#include <string>

namespace platform {

// What an output takes over from its source, as other compressors do: the
// permission bits (so private data stays private) and the times.
struct SourceAttributes {
    mode_t permissions = 0; // the source's read, write and execute bits
    timespec accessed{};
    timespec modified{};
};

// The attributes of an open source; nullopt when they cannot be read.
std::optional<SourceAttributes> attributesOf(std::FILE* source);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // discards unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the place the result is written to for `destination`: a new
    // temporary beside it, or the destination itself when that exists and is
    // not a regular file. With `source` given, a new file is private while it
    // is written and finish() gives it the source's permissions and times;
    // without, it gets what a plain create gives (0666 less the umask).
    // Returns 0 or the errno value of the failure.
    int open(const std::string& destination, const SourceAttributes* source = nullptr);
    // The stream to write to, between open() and finish().
    std::FILE* stream() const { return stream_; }
    // Writes all of `bytes`; 0 or an errno value (EIO when the cause is unknown).
    int write(std::span<const std::uint8_t> bytes);
    // Flushes and syncs the content, gives a new file the source's attributes
    // when open() had them (a file written in place keeps its own), and closes
    // it. Returns 0 or an errno value.
    int finish();
    // Puts the finished temporary in the destination's place; 0 or an errno value.
    int commit();
    // Closes and removes the temporary unless it was committed. Safe to call twice.
    void discard();

    const std::string& destination() const { return destination_; }
    // Whether the destination is a device, pipe or terminal written in place.
    bool writesInPlace() const { return inPlace_; }
    // The temporary's name while it exists, empty otherwise (and when in place).
    const std::string& temporaryName() const { return temporaryName_; }

  private:
    std::string destination_;   // the name the result belongs under
    std::string temporaryName_; // where it is written until commit; empty when none
    std::FILE* stream_ = nullptr;
    std::optional<SourceAttributes> source_; // what a new file takes over at finish()
    int interruptSlot_ = -1; // our entry in the list the signal handler cleans; -1 when none
    bool inPlace_ = false;   // writing straight into a device, pipe or terminal
    bool finished_ = false;  // finish() succeeded
};

// Puts two finished outputs in place as a pair, for results that must match:
// both replace their destinations or neither does. Should the second refuse,
// the first destination gets back what stood there before (kept meanwhile under
// a second name beside it), or is removed when nothing stood there. Interrupts
// wait until the pair is settled. Returns 0, or the errno value of the output that
// could not be put in place, named through `failed`.
int commitPair(OutputFile& first, OutputFile& second, const OutputFile** failed);

// Installs, once per process, handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT
// that remove every open temporary and end the process with status 128 +
// signal, and ignores SIGXFSZ, so that a write past the file size limit is a
// write failure. Programs call it at start; a library caller keeps its own
// signal handling.
void removeOutputsOnInterrupt();

} // namespace platform
