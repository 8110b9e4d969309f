// The once-per-run operations of the range coder; the per-interval ones are
// inline in the header.
#include "zem/coder/range_coder.h"

namespace zem {

void RangeEncoder::startEncoding() {
    range = 0xFFFFFFFFu;
    low = 0;
    carry = 0;
    cache = 0;
    pending = 0;
}

void RangeEncoder::finishEncoding() {
    for (int i = 0; i < 5; ++i) shiftLow();
}

void RangeDecoder::startDecoding() {
    range = 0xFFFFFFFFu;
    code = 0;
    for (int i = 0; i < 5; ++i) code = (code << 8) + nextByte();
}

} // namespace zem
