// The records of a framed file as the writer lays them out, read without the
// decoder, so that tests can check the layout and damage chosen fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// One record of a framed file (version 2).
struct FramedRecord {
    std::size_t offset = 0;   // of its tag
    std::uint8_t tag = 0;     // 0 end, 1 coded frame, 2 stored frame
    std::uint64_t raw = 0;    // raw length (the total, for the end record)
    std::size_t body = 0;     // offset of the one-stream file or the stored bytes
    std::size_t bodySize = 0; // its length
};

inline std::uint64_t varintAt(const std::vector<std::uint8_t>& b, std::size_t& at) {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t c = b.at(at++);
        v |= std::uint64_t(c & 0x7F) << shift;
        if (c < 0x80) return v;
    }
}

// The records of one file that starts at `at` (its signature); `at` ends past
// its end record. Reads past the end throw (std::vector::at), failing the test.
inline std::vector<FramedRecord> framedRecords(const std::vector<std::uint8_t>& file,
                                               std::size_t& at) {
    std::vector<FramedRecord> list;
    at += 5; // signature and version
    for (;;) {
        FramedRecord r;
        r.offset = at;
        r.tag = file.at(at++);
        r.raw = varintAt(file, at);
        if (r.tag == 0) {
            at += 8;
            list.push_back(r);
            return list;
        }
        r.bodySize = r.tag == 1 ? std::size_t(varintAt(file, at)) : std::size_t(r.raw);
        at += 4;
        r.body = at;
        at += r.bodySize;
        list.push_back(r);
    }
}

} // namespace testsupport
