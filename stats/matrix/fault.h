// What went wrong with a file the statistics tools read or write.
//
// Every check of untrusted input and every failed file operation ends in a
// Fault, and the tools turn a Fault into their one line on standard error. A
// single value type keeps the damage checks in one idiom: a reader returns the
// fault it found instead of testing in many places and printing as it goes.
#pragma once

#include <cstdint>
#include <string>

namespace stats {

enum class FaultKind {
    none,
    cannotOpen,     // the input could not be opened (systemError says why)
    cannotRead,     // the input could not be read to its end (systemError says why)
    cannotCreate,   // the temporary output file could not be created
    cannotWrite,    // writing, flushing or closing an output file failed
    cannotReplace,  // the finished output could not be renamed to its name
    outOfMemory,    // a buffer could not be obtained
    headerTooShort, // fewer than the 8 bytes of the matrix header
    countsTooShort, // fewer bytes than columns x rows counts need
    notSquare,      // rows differ from columns while the matrix has cells
};

struct Fault {
    FaultKind kind = FaultKind::none;
    int systemError = 0;       // errno of a failed file operation, 0 when none
    std::uint32_t columns = 0; // header of a damaged matrix
    std::uint32_t rows = 0;
    std::uint64_t length = 0; // bytes the damaged file has

    explicit operator bool() const { return kind != FaultKind::none; }
};

Fault systemFault(FaultKind kind, int systemError);

// The reason part of the message, e.g. "cannot open: No such file or directory".
std::string describe(const Fault& fault);

} // namespace stats
