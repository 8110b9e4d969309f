// The C interface of include/zem.h over the run core.
//
// Each call builds its own ZemRun (one-stream) or framed pipeline and releases
// it before returning, so calls share nothing and threads may make them at
// once. Nothing may escape to a C caller: settings are checked before any work,
// and every call catches what the C++ below could throw (memory, thread
// creation) and turns it into a status.
#include "zem.h"

#include "kit_version.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "zem/run/file_run.h"
#include "zem/run/framed_run.h"
#include "zem/run/zem_run.h"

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

zem_status statusOf(zem::framed::FramedStatus status) {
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
    case FramedStatus::notEnoughMemory:
    case FramedStatus::blockRefused:
    case FramedStatus::overMemoryLimit: // no status of its own yet
    case FramedStatus::overOutputLimit:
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
    }
    return "unknown status";
}

const char* zem_version(void) {
    return ZEMKIT_VERSION;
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
    const std::span<const std::uint8_t> source(static_cast<const std::uint8_t*>(input), input_size);
    return guarded([&] {
        std::vector<std::uint8_t> coded;
        if (use.framed) {
            const zem_status s = statusOf(
                zem::framed::compressFramed(source, framedSettings(use, input_size), coded));
            return s == ZEM_OK ? handOver(coded, output, output_size) : s;
        }
        if (input_size > zem::largestText) return ZEM_TOO_LARGE;
        zem::ZemRun run;
        const zem_status s = statusOf(
            run.encode(source, {use.order_plus_one, use.memory_megabytes, use.sse_depth}, coded));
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

} // extern "C"
