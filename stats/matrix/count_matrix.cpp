// Little-endian encoding and decoding of the two file formats.
//
// The counts are decoded one byte at a time, so the files mean the same on any
// host; writing takes the direct path of one block when the host is already
// little-endian and converts a block at a time otherwise.
#include "stats/matrix/count_matrix.h"

#include "platform/file_reading.h"

#include <bit>
#include <cerrno>
#include <new>

namespace stats {
namespace {

std::uint32_t loadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Writes 32-bit words as little-endian bytes in one block on little-endian
// hosts, in converted blocks of 4 KB otherwise.
Fault writeWords(std::FILE* out, std::span<const std::uint32_t> words) {
    if (words.empty()) return {}; // an empty vector may hand out a null pointer
    if constexpr (std::endian::native == std::endian::little) {
        if (std::fwrite(words.data(), 4, words.size(), out) != words.size())
            return systemFault(FaultKind::cannotWrite, errno);
    } else {
        std::uint8_t block[4096];
        while (!words.empty()) {
            std::size_t n = words.size() < sizeof block / 4 ? words.size() : sizeof block / 4;
            for (std::size_t i = 0; i < n; ++i)
                for (int b = 0; b < 4; ++b) block[4 * i + b] = std::uint8_t(words[i] >> 8 * b);
            if (std::fwrite(block, 4, n, out) != n)
                return systemFault(FaultKind::cannotWrite, errno);
            words = words.subspan(n);
        }
    }
    return {};
}

} // namespace

ParsedMatrix parseCountMatrix(std::span<const std::uint8_t> file) {
    ParsedMatrix parsed;
    Fault& fault = parsed.fault;
    fault.length = file.size();
    if (file.size() < matrixHeaderBytes) {
        fault.kind = FaultKind::headerTooShort;
        return parsed;
    }
    fault.columns = loadLe32(file.data());
    fault.rows = loadLe32(file.data() + 4);
    std::uint64_t cells = std::uint64_t{fault.columns} * fault.rows;
    if (cells > (file.size() - matrixHeaderBytes) / 4) {
        fault.kind = FaultKind::countsTooShort;
        return parsed;
    }
    // The counts fit in the file, so the allocation is no larger than the input.
    CountMatrix& m = parsed.matrix;
    m.columns = fault.columns;
    m.rows = fault.rows;
    m.counts.resize(cells);
    const std::uint8_t* p = file.data() + matrixHeaderBytes;
    for (std::uint64_t i = 0; i < cells; ++i, p += 4) m.counts[i] = loadLe32(p);
    parsed.fault = {};
    return parsed;
}

Fault readWholeFile(const char* path, std::vector<std::uint8_t>& bytes) {
    platform::WholeFile file = platform::readFile(path);
    bytes = std::move(file.bytes);
    switch (file.failure) {
    case platform::WholeFile::Failure::none:
        return {};
    case platform::WholeFile::Failure::cannotOpen:
        return systemFault(FaultKind::cannotOpen, file.systemError);
    case platform::WholeFile::Failure::cannotRead:
        return systemFault(FaultKind::cannotRead, file.systemError);
    case platform::WholeFile::Failure::outOfMemory:
        break;
    }
    return {FaultKind::outOfMemory};
}

Fault writeCountMatrix(std::FILE* out, const CountMatrix& matrix) {
    for (std::uint32_t word : {matrix.columns, matrix.rows})
        for (int b = 0; b < 4; ++b)
            if (std::fputc(static_cast<std::uint8_t>(word >> 8 * b), out) == EOF)
                return systemFault(FaultKind::cannotWrite, errno);
    return writeWords(out, matrix.counts);
}

Fault writeOrder(std::FILE* out, std::span<const std::uint32_t> order) {
    return writeWords(out, order);
}

} // namespace stats
