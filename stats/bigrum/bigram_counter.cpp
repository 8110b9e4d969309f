// The chunk buffer is one page-aligned area taken once per stream; the pair
// index is the previous byte times 256 plus the current one, which is the
// row-major cell of the matrix.
#include "stats/bigrum/bigram_counter.h"

#include "platform/memory.h"

#include <cerrno>

namespace bigrum {

void countBytes(BigramCounter& counter, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    std::uint32_t* cells = counter.matrix.counts.data();
    std::size_t i = 0;
    unsigned previous;
    if (counter.previous < 0) {
        previous = bytes[0];
        i = 1;
    } else {
        previous = static_cast<unsigned>(counter.previous);
    }
    for (; i < bytes.size(); ++i) {
        unsigned current = bytes[i];
        ++cells[previous << 8 | current];
        previous = current;
    }
    counter.previous = static_cast<int>(previous);
}

stats::Fault countStream(BigramCounter& counter, std::FILE* in, std::size_t chunkBytes) {
    if (chunkBytes == 0) chunkBytes = 1;
    platform::MappedArea chunk(chunkBytes);
    if (!chunk.ok()) return {stats::FaultKind::outOfMemory};
    for (;;) {
        std::size_t got = std::fread(chunk.data(), 1, chunkBytes, in);
        countBytes(counter, {chunk.data(), got});
        if (got < chunkBytes) break;
    }
    if (std::ferror(in)) return stats::systemFault(stats::FaultKind::cannotRead, errno);
    return {};
}

} // namespace bigrum
