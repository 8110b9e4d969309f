// The C interface of include/zem.h over the run core.
//
// Each call builds its own ZemRun (one-stream) or framed pipeline and releases
// it before returning, so calls share nothing and threads may make them at
// once. Nothing may escape to a C caller: settings are checked before any work,
// and every call catches what the C++ below could throw (memory, thread
// creation) and turns it into a status.
//
// The first calls and the context calls share one path each way: a context's
// parameters are a zem_settings (compression) or the run core's DecodeSettings
// (decompression), so both ways in code the same files and refuse the same
// input. The first calls keep the statuses they always had; only the context
// calls return the statuses added since (limits, a caller's buffer too small).
#include "zem.h"

#include "kit_version.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "zem/run/file_run.h"
#include "zem/run/framed_run.h"
#include "zem/run/zem_run.h"

// zem.h states the version for a caller's preprocessor; it must be the kit's.
static_assert(ZEM_VERSION_MAJOR == ZEMKIT_VERSION_MAJOR &&
                  ZEM_VERSION_MINOR == ZEMKIT_VERSION_MINOR &&
                  ZEM_VERSION_PATCH == ZEMKIT_VERSION_PATCH,
              "include/zem.h: ZEM_VERSION_* differ from project(zemkit VERSION) in CMakeLists.txt");

namespace {

using zem::framed::largestThreadCount;

zem_status statusOf(zem::RunStatus status) {
    switch (status) {
    case zem::RunStatus::ok:
        return ZEM_OK;
    case zem::RunStatus::damaged:
        return ZEM_DAMAGED;
    case zem::RunStatus::tooLarge:
        return ZEM_TOO_LARGE;
    case zem::RunStatus::readFailed:
        return ZEM_READ_FAILED;
    case zem::RunStatus::notEnoughMemory:
    case zem::RunStatus::blockRefused:
        break;
    }
    return ZEM_NO_MEMORY;
}

// `limits`: the caller knows the statuses of the limits (the context calls);
// the first calls report a limit passed as memory refused, as they always did.
zem_status statusOf(zem::framed::FramedStatus status, bool limits = false) {
    using zem::framed::FramedStatus;
    switch (status) {
    case FramedStatus::ok:
        return ZEM_OK;
    case FramedStatus::damaged:
        return ZEM_DAMAGED;
    case FramedStatus::readFailed:
        return ZEM_READ_FAILED;
    case FramedStatus::writeFailed:
        return ZEM_WRITE_FAILED;
    case FramedStatus::overMemoryLimit:
        return limits ? ZEM_OVER_MEMORY_LIMIT : ZEM_NO_MEMORY;
    case FramedStatus::overOutputLimit:
        return limits ? ZEM_OVER_OUTPUT_LIMIT : ZEM_NO_MEMORY;
    case FramedStatus::notEnoughMemory:
    case FramedStatus::blockRefused:
        break;
    }
    return ZEM_NO_MEMORY;
}

bool valid(const zem_settings& s) {
    return s.order_plus_one >= 0 && s.order_plus_one <= zem::largestLevelLimit &&
           s.memory_megabytes >= 1 && s.memory_megabytes <= zem::largestBlockBudget &&
           s.sse_depth >= 0 && s.sse_depth <= zem::largestSseDepth &&
           (s.framed == 0 || s.framed == 1) && s.block_megabytes >= 0 &&
           s.block_megabytes <= zem::framed::largestBlockMegabytes && s.threads >= 0 &&
           s.threads <= largestThreadCount;
}

unsigned threadCount(int threads) {
    if (threads > 0) return unsigned(threads);
    return std::max(1u, std::thread::hardware_concurrency());
}

// A block size of 0 lets the input decide: a buffer of known length is split
// among the threads as the program splits a file; a stream takes the pipe's block.
zem::framed::FramedSettings framedSettings(const zem_settings& s,
                                           std::optional<std::uint64_t> length = std::nullopt) {
    zem::framed::FramedSettings f;
    f.model = {s.order_plus_one, s.memory_megabytes, s.sse_depth};
    f.threads = threadCount(s.threads);
    if (s.block_megabytes > 0)
        f.blockBytes = std::uint32_t(s.block_megabytes) << 20;
    else if (length)
        f.blockBytes = zem::framed::blockBytesFor(*length, f.threads);
    return f;
}

// Hands `bytes` to the caller in a buffer of malloc's, which zem_free releases.
zem_status handOver(std::span<const std::uint8_t> bytes, uint8_t** output, size_t* size) {
    // malloc(0) may give NULL; a caller always gets a buffer it can free.
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (!buffer) return ZEM_NO_MEMORY;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    *output = buffer;
    *size = bytes.size();
    return ZEM_OK;
}

// Runs `body`, turning anything thrown into a status: nothing crosses into C.
template <class Body> zem_status guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ZEM_NO_MEMORY;
    } catch (const std::system_error&) {
        return ZEM_NO_MEMORY; // a thread could not be started
    } catch (...) {
        return ZEM_NO_MEMORY;
    }
}

// The caller's bytes as a span; null only with a length of 0, checked before.
std::span<const std::uint8_t> bytesOf(const void* data, size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

// Compresses a whole buffer into `coded`, a framed or a one-stream file as the
// settings say; the settings are valid.
// `costs`, when given, receives the cost of every byte (zem_cctx_byte_costs).
zem_status compressBuffer(const zem_settings& use, std::span<const std::uint8_t> source,
                          std::vector<std::uint8_t>& coded, float* costs = nullptr) {
    if (use.framed) {
        zem::framed::FramedSettings settings = framedSettings(use, source.size());
        settings.byteCosts = costs;
        return statusOf(zem::framed::compressFramed(source, settings, coded));
    }
    if (source.size() > zem::largestText) return ZEM_TOO_LARGE;
    zem::ZemRun run;
    zem::PassHooks hooks;
    hooks.byteCosts = costs;
    return statusOf(run.encode(source, {use.order_plus_one, use.memory_megabytes, use.sse_depth},
                               coded, hooks));
}

// A stream's read function as the framed pipeline's source.
struct StreamSource {
    zem_read_function read;
    void* context;
    bool failed = false;

    zem::framed::ByteSource source() {
        zem::framed::ByteSource s;
        s.read = [this](std::uint8_t* dest, std::size_t bytes) -> std::size_t {
            if (failed) return 0;
            const std::size_t n = read(context, dest, bytes);
            if (n == static_cast<std::size_t>(-1) || n > bytes) {
                failed = true;
                return 0;
            }
            return n;
        };
        s.failed = [this] { return failed; };
        return s;
    }
};

zem::framed::ByteSink sinkOf(zem_write_function write, void* context) {
    return [write, context](std::span<const std::uint8_t> bytes) {
        return bytes.empty() || write(context, bytes.data(), bytes.size()) == 0;
    };
}

} // namespace

// A compression context: its parameters are the settings of zem_compress, so
// both ways in code the same files; ZEM_C_FILE_KIND is `framed`.
struct zem_cctx {
    zem_settings settings;
};

// A decompression context: its parameters, and what its last call left for
// zem_dctx_last_failure.
struct zem_dctx {
    int threads = 1;                   // 0: all cores
    std::uint64_t memoryMegabytes = 0; // 0: the run core's default per thread
    std::uint64_t maxOutputBytes = 0;  // 0: no limit
    zem_status last = ZEM_OK;          // the status of the last decompression
    zem::framed::FrameFault fault;     // where it failed (frame, offset)
    std::string reason;                // why, as zem_dctx_last_failure hands it out
};

namespace {

// What the parameters may be. The largest memory limit, 2^40 MiB, keeps the
// limit in bytes far from overflowing however the run core adds to it.
constexpr std::int64_t largestMemoryLimitMegabytes = std::int64_t{1} << 40;

// A parameter's number as the caller gave it. A C caller may pass any int where
// the header says zem_cparameter, and in C++ an enum read as an enum holds only
// the values its enumerators span, so the number is copied out as the int it is.
template <class Enum> int numberOf(const Enum& parameter) {
    static_assert(sizeof(Enum) == sizeof(int));
    int number;
    std::memcpy(&number, &parameter, sizeof number);
    return number;
}

// The field of `s` behind a compression parameter, with its range; nullptr for
// a parameter this library does not know.
struct CParameter {
    int zem_settings::*field;
    std::int64_t least, most;
};
std::optional<CParameter> cparameter(int parameter) {
    switch (parameter) {
    case ZEM_C_ORDER_PLUS_ONE:
        return CParameter{&zem_settings::order_plus_one, 0, zem::largestLevelLimit};
    case ZEM_C_MEMORY_MEGABYTES:
        return CParameter{&zem_settings::memory_megabytes, 1, zem::largestBlockBudget};
    case ZEM_C_SSE_DEPTH:
        return CParameter{&zem_settings::sse_depth, 0, zem::largestSseDepth};
    case ZEM_C_BLOCK_MEGABYTES:
        return CParameter{&zem_settings::block_megabytes, 0, zem::framed::largestBlockMegabytes};
    case ZEM_C_THREADS:
        return CParameter{&zem_settings::threads, 0, largestThreadCount};
    case ZEM_C_FILE_KIND:
        return CParameter{&zem_settings::framed, ZEM_ONE_STREAM_FILE, ZEM_FRAMED_FILE};
    }
    return std::nullopt;
}

// The run core's settings for a decompression with `d`'s parameters.
zem::DecodeSettings decodeSettings(const zem_dctx& d) {
    zem::DecodeSettings settings;
    settings.threads = threadCount(d.threads);
    settings.memoryLimit = d.memoryMegabytes << 20;
    if (d.maxOutputBytes > 0) settings.maxOutput = d.maxOutputBytes;
    return settings;
}

std::string megabytesUp(std::uint64_t bytes) {
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20);
}

// Records the end of a decompression on `d`: its status and, on a failure,
// the sentence zem_dctx_last_failure hands out.
zem_status finish(zem_dctx& d, zem_status status) {
    d.last = status;
    if (status == ZEM_OK) {
        d.fault = {};
        d.reason.clear();
        return status;
    }
    try {
        d.reason = d.fault.what.empty() ? std::string(zem_status_text(status)) : d.fault.what;
        if (status == ZEM_OVER_MEMORY_LIMIT)
            d.reason += ": needs " + megabytesUp(d.fault.needBytes) + " MB; the limit is " +
                        std::to_string(d.fault.limitBytes >> 20) + " MB";
        else if ((status == ZEM_OVER_OUTPUT_LIMIT || status == ZEM_OUTPUT_TOO_SMALL) &&
                 d.fault.needBytes > 0)
            d.reason += ": needs " + std::to_string(d.fault.needBytes) + " bytes; the limit is " +
                        std::to_string(d.fault.limitBytes) + " bytes";
    } catch (...) {
        d.reason.clear(); // the status still tells what happened
    }
    return status;
}

// Decodes a file from `source` into `sink` with `d`'s parameters, recording the
// outcome on `d`. `writeFailed` is the status of a sink that refused.
zem_status decodeWith(zem_dctx& d, const zem::framed::ByteSource& source,
                      const zem::framed::ByteSink& sink,
                      zem_status writeFailed = ZEM_WRITE_FAILED) {
    d.fault = {};
    const zem_status status = guarded([&] {
        zem::framed::FramedFigures figures;
        const auto s = zem::decodeFile(source, sink, decodeSettings(d), figures, d.fault);
        return s == zem::framed::FramedStatus::writeFailed ? writeFailed : statusOf(s, true);
    });
    return finish(d, status);
}

// A buffer in memory as a source.
struct BufferSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    zem::framed::ByteSource source() {
        zem::framed::ByteSource s;
        s.read = [this](std::uint8_t* dest, std::size_t n) {
            n = std::min(n, bytes.size() - at);
            if (n > 0) std::memcpy(dest, bytes.data() + at, n);
            at += n;
            return n;
        };
        s.failed = [] { return false; };
        return s;
    }
};

} // namespace

extern "C" {

const char* zem_status_text(zem_status status) {
    switch (status) {
    case ZEM_OK:
        return "success";
    case ZEM_INVALID_ARGUMENT:
        return "invalid argument: a null pointer or a setting out of range";
    case ZEM_DAMAGED:
        return "the compressed data is damaged or not a zem file";
    case ZEM_NO_MEMORY:
        return "not enough memory";
    case ZEM_TOO_LARGE:
        return "the input is too large for a one-stream file (2 GiB or more): use a framed file";
    case ZEM_READ_FAILED:
        return "the input could not be read";
    case ZEM_WRITE_FAILED:
        return "the output could not be written";
    case ZEM_OVER_MEMORY_LIMIT:
        return "decoding the file needs more memory than the limit allows";
    case ZEM_OVER_OUTPUT_LIMIT:
        return "the file stands for more bytes than the maximum output";
    case ZEM_OUTPUT_TOO_SMALL:
        return "the output buffer is too small";
    }
    return "unknown status";
}

const char* zem_version(void) {
    return ZEMKIT_VERSION;
}

unsigned zem_version_number(void) {
    return ZEMKIT_VERSION_MAJOR * 10000u + ZEMKIT_VERSION_MINOR * 100u + ZEMKIT_VERSION_PATCH;
}

void zem_default_settings(zem_settings* settings) {
    if (!settings) return;
    const zem::Settings model;
    settings->order_plus_one = model.levelLimit;
    settings->memory_megabytes = model.blockBudget;
    settings->sse_depth = model.sseDepth;
    settings->framed = 1;
    settings->block_megabytes = 0;
    settings->threads = 1;
}

zem_status zem_compress(const void* input, size_t input_size, const zem_settings* settings,
                        uint8_t** output, size_t* output_size) {
    zem_settings use;
    zem_default_settings(&use);
    if (settings) use = *settings;
    if ((!input && input_size > 0) || !output || !output_size || !valid(use))
        return ZEM_INVALID_ARGUMENT;
    return guarded([&] {
        std::vector<std::uint8_t> coded;
        const zem_status s = compressBuffer(use, bytesOf(input, input_size), coded);
        return s == ZEM_OK ? handOver(coded, output, output_size) : s;
    });
}

zem_status zem_decompress(const void* input, size_t input_size, int threads, uint8_t** output,
                          size_t* output_size) {
    if ((!input && input_size > 0) || !output || !output_size || threads < 0 ||
        threads > largestThreadCount)
        return ZEM_INVALID_ARGUMENT;
    const std::span<const std::uint8_t> coded(static_cast<const std::uint8_t*>(input), input_size);
    return guarded([&] {
        zem::DecodeSettings settings;
        settings.threads = threadCount(threads);
        std::vector<std::uint8_t> text;
        const zem_status s = statusOf(zem::decodeFile(coded, settings, text));
        return s == ZEM_OK ? handOver(text, output, output_size) : s;
    });
}

void zem_free(void* buffer) {
    std::free(buffer);
}

zem_status zem_decompressed_size(const void* input, size_t input_size, uint64_t* size) {
    if ((!input && input_size > 0) || !size) return ZEM_INVALID_ARGUMENT;
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    const std::optional<std::uint64_t> total = zem::decodedLength({bytes, input_size});
    if (!total) return ZEM_DAMAGED;
    *size = *total;
    return ZEM_OK;
}

zem_status zem_compress_stream(zem_read_function read, void* read_context, zem_write_function write,
                               void* write_context, const zem_settings* settings) {
    zem_settings use;
    zem_default_settings(&use);
    if (settings) use = *settings;
    if (!read || !write || !valid(use)) return ZEM_INVALID_ARGUMENT;
    return guarded([&] {
        StreamSource source{read, read_context};
        zem::framed::FramedFigures figures;
        return statusOf(zem::framed::compressFramed(source.source(), sinkOf(write, write_context),
                                                    framedSettings(use), figures, {}));
    });
}

zem_status zem_decompress_stream(zem_read_function read, void* read_context,
                                 zem_write_function write, void* write_context, int threads) {
    if (!read || !write || threads < 0 || threads > largestThreadCount) return ZEM_INVALID_ARGUMENT;
    return guarded([&] {
        StreamSource stream{read, read_context};
        zem::DecodeSettings settings;
        settings.threads = threadCount(threads);
        zem::framed::FramedFigures figures;
        zem::framed::FrameFault fault;
        return statusOf(zem::decodeFile(stream.source(), sinkOf(write, write_context), settings,
                                        figures, fault));
    });
}

// ---- Contexts -------------------------------------------------------------

zem_cctx* zem_cctx_create(void) {
    auto* cctx = new (std::nothrow) zem_cctx;
    if (cctx) zem_default_settings(&cctx->settings);
    return cctx;
}

void zem_cctx_free(zem_cctx* cctx) {
    delete cctx;
}

zem_status zem_cctx_set_parameter(zem_cctx* cctx, zem_cparameter parameter, int64_t value) {
    const std::optional<CParameter> p = cparameter(numberOf(parameter));
    if (!cctx || !p || value < p->least || value > p->most) return ZEM_INVALID_ARGUMENT;
    cctx->settings.*(p->field) = int(value);
    return ZEM_OK;
}

zem_status zem_cctx_get_parameter(const zem_cctx* cctx, zem_cparameter parameter, int64_t* value) {
    const std::optional<CParameter> p = cparameter(numberOf(parameter));
    if (!cctx || !p || !value) return ZEM_INVALID_ARGUMENT;
    *value = cctx->settings.*(p->field);
    return ZEM_OK;
}

void zem_cctx_reset(zem_cctx* cctx) {
    if (cctx) zem_default_settings(&cctx->settings);
}

zem_dctx* zem_dctx_create(void) {
    return new (std::nothrow) zem_dctx;
}

void zem_dctx_free(zem_dctx* dctx) {
    delete dctx;
}

zem_status zem_dctx_set_parameter(zem_dctx* dctx, zem_dparameter parameter, int64_t value) {
    if (!dctx || value < 0) return ZEM_INVALID_ARGUMENT;
    switch (numberOf(parameter)) {
    case ZEM_D_THREADS:
        if (value > largestThreadCount) return ZEM_INVALID_ARGUMENT;
        dctx->threads = int(value);
        return ZEM_OK;
    case ZEM_D_MEMORY_LIMIT_MEGABYTES:
        if (value > largestMemoryLimitMegabytes) return ZEM_INVALID_ARGUMENT;
        dctx->memoryMegabytes = std::uint64_t(value);
        return ZEM_OK;
    case ZEM_D_MAX_OUTPUT_BYTES:
        dctx->maxOutputBytes = std::uint64_t(value);
        return ZEM_OK;
    }
    return ZEM_INVALID_ARGUMENT;
}

zem_status zem_dctx_get_parameter(const zem_dctx* dctx, zem_dparameter parameter, int64_t* value) {
    if (!dctx || !value) return ZEM_INVALID_ARGUMENT;
    switch (numberOf(parameter)) {
    case ZEM_D_THREADS:
        *value = dctx->threads;
        return ZEM_OK;
    case ZEM_D_MEMORY_LIMIT_MEGABYTES:
        *value = std::int64_t(dctx->memoryMegabytes);
        return ZEM_OK;
    case ZEM_D_MAX_OUTPUT_BYTES:
        *value = std::int64_t(dctx->maxOutputBytes);
        return ZEM_OK;
    }
    return ZEM_INVALID_ARGUMENT;
}

void zem_dctx_reset(zem_dctx* dctx) {
    if (!dctx) return;
    dctx->threads = 1;
    dctx->memoryMegabytes = 0;
    dctx->maxOutputBytes = 0;
}

// A framed file is its bytes and records: the frames, each stored or coded
// smaller than its bytes under a record of at most 15 bytes, and the head and
// end record, at most 24. A block's frames all hold a whole window of the frame
// rule but its last, and no block is shorter than a megabyte unless the whole
// input is, so the records are counted from those two lengths. A one-stream
// file is at most largestOneStreamFile, which is larger for every length it
// can hold.
size_t zem_compress_bound(size_t input_size) {
    const std::uint64_t n = input_size;
    if (n <= zem::largestText) {
        const std::uint64_t bound = zem::largestOneStreamFile(std::uint32_t(n));
        return bound <= SIZE_MAX ? size_t(bound) : 0;
    }
    const std::uint64_t window = std::max<std::uint64_t>(
        zem::progressStepBytes, zem::FrameRule{}.windowBytes & ~(zem::progressStepBytes - 1));
    const std::uint64_t frames = n / window + 2 * (n / zem::framed::smallestSplitBlock + 1);
    const std::uint64_t records = 24 + 15 * frames;
    if (n > UINT64_MAX - records || n + records > SIZE_MAX) return 0;
    return size_t(n + records);
}

zem_status zem_cctx_compress_into(zem_cctx* cctx, const void* input, size_t input_size,
                                  void* output, size_t output_capacity, size_t* written) {
    if (!cctx || (!input && input_size > 0) || (!output && output_capacity > 0) || !written)
        return ZEM_INVALID_ARGUMENT;
    return guarded([&] {
        std::vector<std::uint8_t> coded;
        const zem_status s = compressBuffer(cctx->settings, bytesOf(input, input_size), coded);
        if (s != ZEM_OK) return s;
        if (coded.size() > output_capacity) return ZEM_OUTPUT_TOO_SMALL;
        if (!coded.empty()) std::memcpy(output, coded.data(), coded.size());
        *written = coded.size();
        return ZEM_OK;
    });
}

zem_status zem_cctx_compress(zem_cctx* cctx, const void* input, size_t input_size, uint8_t** output,
                             size_t* output_size) {
    if (!cctx) return ZEM_INVALID_ARGUMENT;
    return zem_compress(input, input_size, &cctx->settings, output, output_size);
}

zem_status zem_cctx_byte_costs(zem_cctx* cctx, const void* input, size_t input_size, float* costs,
                               size_t* compressed_size) {
    if (!cctx || (!input && input_size > 0) || (!costs && input_size > 0))
        return ZEM_INVALID_ARGUMENT;
    return guarded([&] {
        std::vector<std::uint8_t> coded;
        const zem_status s = compressBuffer(cctx->settings, bytesOf(input, input_size), coded,
                                            input_size > 0 ? costs : nullptr);
        if (s == ZEM_OK && compressed_size) *compressed_size = coded.size();
        return s;
    });
}

zem_status zem_cctx_compress_stream(zem_cctx* cctx, zem_read_function read, void* read_context,
                                    zem_write_function write, void* write_context) {
    if (!cctx) return ZEM_INVALID_ARGUMENT;
    return zem_compress_stream(read, read_context, write, write_context, &cctx->settings);
}

zem_status zem_dctx_decompress_into(zem_dctx* dctx, const void* input, size_t input_size,
                                    void* output, size_t output_capacity, size_t* written) {
    if (!dctx) return ZEM_INVALID_ARGUMENT;
    if ((!input && input_size > 0) || (!output && output_capacity > 0) || !written)
        return finish(*dctx, ZEM_INVALID_ARGUMENT);
    const std::span<const std::uint8_t> file = bytesOf(input, input_size);
    // Refused before decoding: a file that stands for more than the buffer holds
    // (the output limit, which the run core checks, comes first).
    const std::optional<std::uint64_t> length = zem::decodedLength(file);
    const std::uint64_t maxOutput = dctx->maxOutputBytes ? dctx->maxOutputBytes : UINT64_MAX;
    if (length && *length <= maxOutput && *length > output_capacity) {
        dctx->fault = {0, 0, "the file stands for more bytes than the buffer holds"};
        dctx->fault.needBytes = *length;
        dctx->fault.limitBytes = output_capacity;
        return finish(*dctx, ZEM_OUTPUT_TOO_SMALL);
    }
    auto* out = static_cast<std::uint8_t*>(output);
    std::size_t used = 0;
    BufferSource source{file};
    const zem_status s = decodeWith(
        *dctx, source.source(),
        [&](std::span<const std::uint8_t> bytes) {
            if (bytes.size() > output_capacity - used) return false;
            if (!bytes.empty()) std::memcpy(out + used, bytes.data(), bytes.size());
            used += bytes.size();
            return true;
        },
        ZEM_OUTPUT_TOO_SMALL);
    if (s == ZEM_OK) *written = used;
    return s;
}

zem_status zem_dctx_decompress(zem_dctx* dctx, const void* input, size_t input_size,
                               uint8_t** output, size_t* output_size) {
    if (!dctx) return ZEM_INVALID_ARGUMENT;
    if ((!input && input_size > 0) || !output || !output_size)
        return finish(*dctx, ZEM_INVALID_ARGUMENT);
    BufferSource source{bytesOf(input, input_size)};
    std::vector<std::uint8_t> text;
    const zem_status s = decodeWith(*dctx, source.source(), [&](std::span<const std::uint8_t> b) {
        text.insert(text.end(), b.begin(), b.end());
        return true;
    });
    return s == ZEM_OK ? finish(*dctx, handOver(text, output, output_size)) : s;
}

zem_status zem_dctx_decompress_stream(zem_dctx* dctx, zem_read_function read, void* read_context,
                                      zem_write_function write, void* write_context) {
    if (!dctx) return ZEM_INVALID_ARGUMENT;
    if (!read || !write) return finish(*dctx, ZEM_INVALID_ARGUMENT);
    StreamSource stream{read, read_context};
    return decodeWith(*dctx, stream.source(), sinkOf(write, write_context));
}

zem_status zem_dctx_last_failure(const zem_dctx* dctx, uint64_t* frame, uint64_t* offset,
                                 const char** reason) {
    if (!dctx) return ZEM_INVALID_ARGUMENT;
    if (frame) *frame = dctx->fault.frame;
    if (offset) *offset = dctx->fault.offset;
    if (reason) *reason = dctx->reason.c_str();
    return dctx->last;
}

} // extern "C"
