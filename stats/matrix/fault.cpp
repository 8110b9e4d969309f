// Fault messages: short, one line, naming the reason and the numbers that show it.
#include "stats/matrix/fault.h"

#include <cstring>

namespace stats {
namespace {

// 8 + 4 x columns x rows can reach 2^66, beyond any 64-bit integer.
std::string requiredBytes(std::uint32_t columns, std::uint32_t rows) {
    // The 4 is widened to 128 bits before the products, so 4 x columns x rows never wraps; for 3
    // columns and 2 rows the text is "32", that is 8 + 24.
    unsigned __int128 bytes = 8 + static_cast<unsigned __int128>(4) * columns * rows;
    std::string digits;
    // std::to_string has no overload for unsigned __int128, so the digits are peeled off from the
    // lowest and each one is put at the front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(bytes % 10)));
        bytes /= 10;
    } while (bytes != 0);
    return digits;
}

// When systemError is 0 only the action is returned, so a fault with no errno reads as a bare
// "cannot write" and the like.
std::string withReason(const char* action, int systemError) {
    std::string text = action;
    if (systemError != 0) text += std::string(": ") + std::strerror(systemError);
    return text;
}

} // namespace

Fault systemFault(FaultKind kind, int systemError) {
    Fault fault;
    fault.kind = kind;
    fault.systemError = systemError;
    return fault;
}

std::string describe(const Fault& fault) {
    switch (fault.kind) {
    case FaultKind::none:
        return "no fault";
    case FaultKind::cannotOpen:
        return withReason("cannot open", fault.systemError);
    case FaultKind::cannotRead:
        // A cannotRead with no errno is worded as a file that came up short, not as a system
        // error.
        if (fault.systemError == 0) return "cannot read: it ended before its length";
        return withReason("cannot read", fault.systemError);
    case FaultKind::cannotCreate:
        return withReason("cannot create a temporary file beside it", fault.systemError);
    case FaultKind::cannotWrite:
        return withReason("cannot write", fault.systemError);
    case FaultKind::cannotReplace:
        return withReason("cannot put the finished file in place", fault.systemError);
    case FaultKind::outOfMemory:
        return "not enough memory";
    case FaultKind::headerTooShort:
        return "shorter than the 8-byte matrix header (" + std::to_string(fault.length) + " bytes)";
    case FaultKind::countsTooShort:
        return "shorter than its header requires (" + std::to_string(fault.columns) +
               " columns x " + std::to_string(fault.rows) + " rows need " +
               requiredBytes(fault.columns, fault.rows) + " bytes, the file has " +
               std::to_string(fault.length) + ")";
    case FaultKind::notSquare:
        return "rows differ from columns (" + std::to_string(fault.columns) + " columns, " +
               std::to_string(fault.rows) + " rows), but one ranking orders both";
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return "unknown fault";
}

} // namespace stats
