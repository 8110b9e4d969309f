// The parameter calls of the C interface and a round trip through the contexts
// they set. The input is a list of (parameter, value) pairs, each sent to the
// compression or the decompression context, the known and in range accepted
// and everything else refused with the context unchanged; then the rest of the
// input, at most 2 KB, is compressed into a buffer of zem_compress_bound's size
// and decompressed into one of its own length (or one byte less).
//
// Must hold: every status is one of the enum's; setting answers as the ranges
// say and a refusal changes nothing; compression with valid parameters
// succeeds (memory aside) and fits the bound; decompression gives the input
// back or fails only for a limit the parameters set or a buffer made short,
// and the context's last failure repeats the status.
//
// Work stays small whatever the parameters: the harness caps the order at 40,
// the budget at 4 MB and the threads at 2 after checking the values it was given.
#include "zem.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool known(zem_status s) {
    return s >= ZEM_OK && s <= ZEM_OUTPUT_TOO_SMALL;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The range of a parameter, or false for an id neither context knows.
bool rangeOf(int id, std::int64_t& least, std::int64_t& most) {
    switch (id) {
    case ZEM_C_ORDER_PLUS_ONE:
        least = 0, most = 2048;
        return true;
    case ZEM_C_MEMORY_MEGABYTES:
        least = 1, most = 2047;
        return true;
    case ZEM_C_SSE_DEPTH:
        least = 0, most = 255;
        return true;
    case ZEM_C_BLOCK_MEGABYTES:
        least = 0, most = 2047;
        return true;
    case ZEM_C_THREADS:
        least = 0, most = 256;
        return true;
    case ZEM_C_FILE_KIND:
        least = 0, most = 1;
        return true;
    case ZEM_D_THREADS:
        least = 0, most = 256;
        return true;
    case ZEM_D_MEMORY_LIMIT_MEGABYTES:
        least = 0, most = std::int64_t{1} << 40;
        return true;
    case ZEM_D_MAX_OUTPUT_BYTES:
        least = 0, most = INT64_MAX;
        return true;
    default:
        return false;
    }
}

struct Contexts {
    zem_cctx* c = zem_cctx_create();
    zem_dctx* d = zem_dctx_create();
    ~Contexts() {
        zem_cctx_free(c);
        zem_dctx_free(d);
    }
};

// Sets `id` to `value` on the context it belongs to (ids below 100 on the
// compression context, the rest on the decompression one) and checks the answer.
void setOne(Contexts& x, int id, std::int64_t value) {
    const bool compression = id < 100;
    std::int64_t before = -1, after = -1, least = 0, most = 0;
    const bool valid = rangeOf(id, least, most) && value >= least && value <= most;
    zem_status got, read;
    if (compression) {
        zem_cctx_get_parameter(x.c, zem_cparameter(id), &before);
        got = zem_cctx_set_parameter(x.c, zem_cparameter(id), value);
        read = zem_cctx_get_parameter(x.c, zem_cparameter(id), &after);
    } else {
        zem_dctx_get_parameter(x.d, zem_dparameter(id), &before);
        got = zem_dctx_set_parameter(x.d, zem_dparameter(id), value);
        read = zem_dctx_get_parameter(x.d, zem_dparameter(id), &after);
    }
    check(known(got) && known(read));
    check(got == (valid ? ZEM_OK : ZEM_INVALID_ARGUMENT));
    if (read == ZEM_OK) check(after == (valid ? value : before));
}

std::int64_t cparameter(const Contexts& x, zem_cparameter p) {
    std::int64_t v = 0;
    check(zem_cctx_get_parameter(x.c, p, &v) == ZEM_OK);
    return v;
}
std::int64_t dparameter(const Contexts& x, zem_dparameter p) {
    std::int64_t v = 0;
    check(zem_dctx_get_parameter(x.d, p, &v) == ZEM_OK);
    return v;
}

} // namespace

// Input: a count of pairs (byte 0, at most 12), each pair an id byte (below 128
// a compression id 0..9, else a decompression id 98..109) and a 16-bit signed
// value shifted left by a third byte's low 6 bits; then a flag byte (bit 0: the
// output buffer one byte short) and the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Contexts x;
    if (!x.c || !x.d) return 0;
    std::size_t at = 1;
    for (unsigned pair = 0; pair < data[0] % 13u && at + 4 <= size; ++pair, at += 4) {
        const int id = data[at] < 128 ? data[at] % 10 : 98 + data[at] % 12;
        const std::int16_t base = std::int16_t(data[at + 1] | data[at + 2] << 8);
        const unsigned shift = data[at + 3] % 64u;
        const std::int64_t value =
            std::int64_t(static_cast<std::uint64_t>(std::int64_t(base)) << shift);
        setOne(x, id, value);
    }
    if (at >= size) return 0;
    const bool shortBuffer = data[at++] & 1;
    const std::size_t length = std::min<std::size_t>(size - at, 2048);
    const std::uint8_t* text = data + at;

    // Bounded work: valid values, so these must be accepted.
    if (cparameter(x, ZEM_C_ORDER_PLUS_ONE) > 40)
        check(zem_cctx_set_parameter(x.c, ZEM_C_ORDER_PLUS_ONE, 40) == ZEM_OK);
    if (cparameter(x, ZEM_C_MEMORY_MEGABYTES) > 4)
        check(zem_cctx_set_parameter(x.c, ZEM_C_MEMORY_MEGABYTES, 4) == ZEM_OK);
    if (cparameter(x, ZEM_C_THREADS) != 1)
        check(zem_cctx_set_parameter(x.c, ZEM_C_THREADS, 2) == ZEM_OK);
    if (dparameter(x, ZEM_D_THREADS) != 1)
        check(zem_dctx_set_parameter(x.d, ZEM_D_THREADS, 2) == ZEM_OK);

    std::vector<std::uint8_t> file(zem_compress_bound(length));
    check(file.size() > length);
    size_t written = 0;
    const zem_status packed =
        zem_cctx_compress_into(x.c, text, length, file.data(), file.size(), &written);
    check(known(packed));
    if (packed == ZEM_NO_MEMORY) return 0;
    check(packed == ZEM_OK && written <= file.size());
    file.resize(written);

    const std::size_t capacity = shortBuffer && length > 0 ? length - 1 : length;
    std::vector<std::uint8_t> out(capacity + 1);
    size_t got = 0;
    const zem_status unpacked =
        zem_dctx_decompress_into(x.d, file.data(), file.size(), out.data(), capacity, &got);
    check(known(unpacked));
    check(zem_dctx_last_failure(x.d, nullptr, nullptr, nullptr) == unpacked);
    const std::int64_t maxOutput = dparameter(x, ZEM_D_MAX_OUTPUT_BYTES);
    const bool overOutput = maxOutput > 0 && std::uint64_t(maxOutput) < length;
    switch (unpacked) {
    case ZEM_OK:
        check(!overOutput && capacity == length && got == length &&
              (length == 0 || std::memcmp(out.data(), text, length) == 0));
        break;
    case ZEM_OVER_OUTPUT_LIMIT:
        check(overOutput);
        break;
    case ZEM_OUTPUT_TOO_SMALL:
        check(!overOutput && capacity < length);
        break;
    case ZEM_OVER_MEMORY_LIMIT:
        check(dparameter(x, ZEM_D_MEMORY_LIMIT_MEGABYTES) > 0);
        break;
    case ZEM_NO_MEMORY:
        break;
    default:
        check(false);
    }
    return 0;
}
