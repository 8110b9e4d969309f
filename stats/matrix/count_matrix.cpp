// Little-endian encoding and decoding of the two file formats.
//
// The counts are decoded one byte at a time, so the files mean the same on any
// host; writing takes the direct path of one block when the host is already
// little-endian and converts a block at a time otherwise.
#include "stats/matrix/count_matrix.h"

#include "platform/file_reading.h"

#include <sys/stat.h>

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

// The length of an open input by seeking to its end. A directory opens for
// reading and seeks to a meaningless end on some file systems, so it is named
// for what it is rather than turned into a huge allocation.
Fault lengthOf(std::FILE* in, std::uint64_t& length) {
    struct stat status;
    if (::fstat(::fileno(in), &status) == 0 && S_ISDIR(status.st_mode))
        return systemFault(FaultKind::cannotRead, EISDIR);
    errno = 0;
    std::optional<std::uint64_t> end = platform::fileLength(in);
    if (!end) return systemFault(FaultKind::cannotRead, errno);
    length = *end;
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
    bytes.clear();
    std::FILE* in = std::fopen(path, "rb");
    if (!in) return systemFault(FaultKind::cannotOpen, errno);
    std::uint64_t length = 0;
    Fault fault = lengthOf(in, length);
    if (!fault && length > bytes.max_size()) fault.kind = FaultKind::outOfMemory;
    if (!fault) {
        try {
            bytes.resize(length);
        } catch (const std::bad_alloc&) {
            fault.kind = FaultKind::outOfMemory;
        }
    }
    errno = 0;
    if (!fault && !platform::readExactly(in, bytes.data(), length))
        fault = systemFault(FaultKind::cannotRead, std::ferror(in) ? errno : 0);
    std::fclose(in);
    if (fault) bytes.clear();
    return fault;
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
