// The C interface of zem.h: both kinds of file round-trip through buffers and
// streams, a one-stream file is exactly the program's file, bad arguments and
// damaged input give a status (never a crash), and calls from several threads
// at once do not disturb each other. The context calls: their parameters'
// ranges, every form of call against the first calls' files, the bound and the
// caller's buffers, the limits refused before decoding, and the detail of a
// failure.
#include "zem.h"

#include "kit_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_inputs.h"
#include "zem/run/framed_run.h"
#include "zem/run/zem_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds settings through the library's own default call, so every test starts from the values
// DefaultsAndVersion pins: order_plus_one 257, 1024 MB, depth 5, a framed file, block 0 and one
// thread.
zem_settings defaults() {
    zem_settings s;
    zem_default_settings(&s);
    return s;
}

// The defaults with only the file kind switched to one stream; AOneStreamFileIsTheProgramsFile
// compares what this writes byte for byte with the run core's encode.
zem_settings oneStream() {
    zem_settings s = defaults();
    s.framed = 0;
    return s;
}

// A framed file with 1 MB blocks, two threads and order_plus_one 7, so the 1,200,000-byte input in
// BothKindsRoundTrip spans more than one block.
zem_settings framedSettings() {
    zem_settings s = defaults();
    s.framed = 1;
    s.block_megabytes = 1;
    s.threads = 2;
    s.order_plus_one = 7;
    return s;
}

// Uses the allocating form: the library hands back a buffer that is copied into a vector and then
// released with zem_free. A failing status is only recorded by EXPECT_EQ, so the test goes on with
// whatever out and size hold.
Bytes compress(const Bytes& input, const zem_settings& settings) {
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(zem_compress(input.data(), input.size(), &settings, &out, &size), ZEM_OK);
    Bytes result(out, out + size);
    zem_free(out);
    return result;
}

// Decodes with a thread count of 2, and copies the output only on ZEM_OK, so a caller's vector
// keeps its old contents after a failure. zem_free runs on every path.
zem_status decompress(const Bytes& input, Bytes& output) {
    uint8_t* out = nullptr;
    size_t size = 0;
    const zem_status status = zem_decompress(input.data(), input.size(), 2, &out, &size);
    if (status == ZEM_OK) output.assign(out, out + size);
    zem_free(out);
    return status;
}

TEST(CInterface, DefaultsAndVersion) {
    const zem_settings s = defaults();
    EXPECT_EQ(s.order_plus_one, 257);
    EXPECT_EQ(s.memory_megabytes, 1024);
    EXPECT_EQ(s.sse_depth, 5);
    EXPECT_EQ(s.framed, 1);
    EXPECT_EQ(s.block_megabytes, 0);
    EXPECT_EQ(s.threads, 1);
    EXPECT_STREQ(zem_version(), ZEMKIT_VERSION);
    // Covers each status from 0 through 7; CContexts.EveryStatusHasItsOwnText also checks that the
    // texts differ.
    for (int status = 0; status <= 7; ++status)
        EXPECT_NE(zem_status_text(zem_status(status)), nullptr);
}

TEST(CInterface, BothKindsRoundTripAndTellTheirSize) {
    // An empty input, one byte, text, and a 1,200,000-byte mixed input whose size makes the framed
    // file hold several 1 MB blocks.
    const Bytes inputs[] = {
        {}, {'x'}, testinputs::textLike(5000, 6), testinputs::mixed(1200000, 2)};
    for (const Bytes& input : inputs) {
        for (bool framed : {false, true}) {
            SCOPED_TRACE(std::to_string(input.size()) + (framed ? " framed" : " one-stream"));
            // The large input is skipped for one-stream files only, so it is covered by the framed
            // kind alone.
            if (!framed && input.size() > 100000) continue; // one stream of that: slow, nothing new
            const Bytes file = compress(input, framed ? framedSettings() : oneStream());
            Bytes back;
            ASSERT_EQ(decompress(file, back), ZEM_OK);
            EXPECT_EQ(back, input);
            uint64_t size = 0;
            // Besides decoding, the length recorded in each file must equal the input's length, 0
            // for the empty input.
            ASSERT_EQ(zem_decompressed_size(file.data(), file.size(), &size), ZEM_OK);
            EXPECT_EQ(size, input.size());
        }
    }
}

TEST(CInterface, AOneStreamFileIsTheProgramsFile) {
    const Bytes input = testinputs::textLike(8000, 1);
    zem_settings s = oneStream();
    s.order_plus_one = 5;
    s.sse_depth = 0;
    zem::ZemRun run;
    Bytes expected;
    // The triple is order_plus_one, memory megabytes and depth, the same three values set in s
    // above, so the library and the run core must write identical bytes.
    ASSERT_EQ(run.encode(input, {5, 1024, 0}, expected), zem::RunStatus::ok);
    EXPECT_EQ(compress(input, s), expected);
}

TEST(CInterface, BadArgumentsAreRefused) {
    const Bytes input = {1, 2, 3};
    uint8_t* out = nullptr;
    size_t size = 0;
    // Takes a captureless lambda as a plain function pointer; each entry below starts from the
    // defaults and changes one field.
    auto with = [](void (*change)(zem_settings&)) {
        zem_settings s = defaults();
        change(s);
        return s;
    };
    // Each value lies just outside the range CContexts.ParameterRanges accepts, for example an
    // order_plus_one of 2049 against a largest valid 2048, or 257 threads against 256.
    const zem_settings bad[] = {
        with([](zem_settings& s) { s.order_plus_one = -1; }),
        with([](zem_settings& s) { s.order_plus_one = 2049; }),
        with([](zem_settings& s) { s.memory_megabytes = 0; }),
        with([](zem_settings& s) { s.memory_megabytes = 2048; }),
        with([](zem_settings& s) { s.sse_depth = 256; }),
        with([](zem_settings& s) { s.framed = 2; }),
        with([](zem_settings& s) { s.block_megabytes = -1; }),
        with([](zem_settings& s) { s.block_megabytes = 2048; }),
        with([](zem_settings& s) { s.threads = -1; }),
        with([](zem_settings& s) { s.threads = 257; }),
    };
    for (const zem_settings& s : bad)
        EXPECT_EQ(zem_compress(input.data(), input.size(), &s, &out, &size), ZEM_INVALID_ARGUMENT);
    // A null input with a nonzero size, with no settings either.
    EXPECT_EQ(zem_compress(nullptr, 3, nullptr, &out, &size), ZEM_INVALID_ARGUMENT);
    // A null pointer for the output buffer's address.
    EXPECT_EQ(zem_compress(input.data(), 3, nullptr, nullptr, &size), ZEM_INVALID_ARGUMENT);
    // The third argument of zem_decompress is the thread count; -1 is refused.
    EXPECT_EQ(zem_decompress(input.data(), 3, -1, &out, &size), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_decompress(input.data(), 3, 1, &out, nullptr), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_decompressed_size(input.data(), 3, nullptr), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_compress_stream(nullptr, nullptr, nullptr, nullptr, nullptr),
              ZEM_INVALID_ARGUMENT);
    // None of the refused calls above may store a buffer in out, which would also leak.
    EXPECT_EQ(out, nullptr); // nothing was handed out
}

TEST(CInterface, DamagedInputIsAStatusNeverACrash) {
    const Bytes one = compress(testinputs::textLike(3000, 3), oneStream());
    const Bytes framed = compress(testinputs::textLike(3000, 3), framedSettings());
    Bytes oneCut(one.begin(), one.end() - 1);
    Bytes framedCut(framed.begin(), framed.end() - 5);
    Bytes framedAltered = framed;
    framedAltered[framed.size() / 2] ^= 1;
    // Empty input, two bytes, five bytes of mostly 0xFF, a one-stream file missing its last byte,
    // a framed file missing five bytes, and a framed file with one bit flipped in its middle.
    const Bytes cases[] = {{},     {1, 2},    {0xFF, 0xFF, 0xFF, 0xFF, 0},
                           oneCut, framedCut, framedAltered};
    for (const Bytes& damaged : cases) {
        SCOPED_TRACE(damaged.size());
        Bytes back;
        // Every case must give exactly ZEM_DAMAGED, not just any failure and not a crash.
        EXPECT_EQ(decompress(damaged, back), ZEM_DAMAGED);
    }
    uint64_t size = 0;
    EXPECT_EQ(zem_decompressed_size(framedCut.data(), framedCut.size(), &size), ZEM_DAMAGED);
    // Only three bytes of a one-stream file are too few for its header, so even the size query
    // reports damage.
    EXPECT_EQ(zem_decompressed_size(one.data(), 3, &size), ZEM_DAMAGED);
}

// A stream over a buffer, handing out at most `piece` bytes a call, that can be
// told to fail.
struct Reader {
    // Points at the bytes handed out, without owning them; the buffer must outlive the reader.
    const Bytes* data;
    std::size_t at = 0;
    // Caps each read at 777 bytes, so the library must assemble its input from pieces that fit no
    // record boundary.
    std::size_t piece = 777;
    bool fail = false;
    // Matches the read callback of the C interface: returns the count of bytes copied, 0 once all
    // have been handed out, and size_t(-1) as a failure when fail is set.
    static size_t read(void* context, void* buffer, size_t size) {
        auto* r = static_cast<Reader*>(context);
        if (r->fail) return static_cast<size_t>(-1);
        // The smallest of the request, the piece size and what remains; near the end the remainder
        // wins, for example 10 bytes left against a request of 4096 gives 10.
        const std::size_t n = std::min({size, r->piece, r->data->size() - r->at});
        if (n > 0) std::memcpy(buffer, r->data->data() + r->at, n);
        r->at += n;
        return n;
    }
};
struct Writer {
    Bytes out;
    bool fail = false;
    // Appends every piece to out and returns 0; with fail set it returns -1 without storing
    // anything, which the library must report as ZEM_WRITE_FAILED.
    static int write(void* context, const void* data, size_t size) {
        auto* w = static_cast<Writer*>(context);
        if (w->fail) return -1;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        w->out.insert(w->out.end(), bytes, bytes + size);
        return 0;
    }
};

TEST(CInterface, StreamsRoundTripAndReportTheirErrors) {
    const Bytes input = testinputs::mixed(40000, 4);
    zem_settings s = framedSettings();
    // Aggregate initialisation sets only data; at, piece and fail take their defaults.
    Reader reader{&input};
    Writer packed;
    // Compresses from a stream into a stream with the framed settings.
    ASSERT_EQ(zem_compress_stream(Reader::read, &reader, Writer::write, &packed, &s), ZEM_OK);
    Reader again{&packed.out};
    Writer back;
    // Decodes the streamed file with two threads.
    ASSERT_EQ(zem_decompress_stream(Reader::read, &again, Writer::write, &back, 2), ZEM_OK);
    EXPECT_EQ(back.out, input);

    // A one-stream file decodes from a stream too.
    const Bytes one = compress(input, oneStream());
    Reader oneReader{&one};
    Writer oneBack;
    // Decodes a one-stream file, written by the buffer form, through the stream form.
    ASSERT_EQ(zem_decompress_stream(Reader::read, &oneReader, Writer::write, &oneBack, 1), ZEM_OK);
    EXPECT_EQ(oneBack.out, input);

    // A reader that fails on its first call must give ZEM_READ_FAILED from compression.
    Reader failing{&input};
    failing.fail = true;
    Writer unused;
    EXPECT_EQ(zem_compress_stream(Reader::read, &failing, Writer::write, &unused, &s),
              ZEM_READ_FAILED);
    Reader fine{&input};
    // A good reader with a writer that refuses everything must give ZEM_WRITE_FAILED.
    Writer full;
    full.fail = true;
    EXPECT_EQ(zem_compress_stream(Reader::read, &fine, Writer::write, &full, &s), ZEM_WRITE_FAILED);
    // Starts as a reader of the packed file, then is pointed at a copy one byte shorter before any
    // read; at is still 0, so the reader serves the truncated file from its start.
    Reader cut{&packed.out};
    const Bytes shorter(packed.out.begin(), packed.out.end() - 1);
    cut.data = &shorter;
    Writer partial;
    EXPECT_EQ(zem_decompress_stream(Reader::read, &cut, Writer::write, &partial, 1), ZEM_DAMAGED);
}

// Four threads each compress and decompress the same input at once; each must match the file
// written by a single call made beforehand.
TEST(CInterface, CallsFromSeveralThreadsAtOnceAgree) {
    const Bytes input = testinputs::textLike(20000, 8);
    const Bytes expected = compress(input, defaults());
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    // Each lambda captures the reference to its own element of results; results is never resized
    // after this, so those references stay valid until the joins.
    for (Bytes& result : results)
        threads.emplace_back([&] {
            const Bytes file = compress(input, defaults());
            Bytes back;
            // A thread stores its file only after a full round trip succeeds, so any failure
            // leaves an empty vector that fails the comparison below.
            if (decompress(file, back) == ZEM_OK && back == input) result = file;
        });
    for (std::thread& t : threads) t.join();
    for (const Bytes& result : results) EXPECT_EQ(result, expected);
}

// ---- Contexts -------------------------------------------------------------

using CctxPtr = std::unique_ptr<zem_cctx, decltype(&zem_cctx_free)>;
using DctxPtr = std::unique_ptr<zem_dctx, decltype(&zem_dctx_free)>;

CctxPtr newCctx() {
    // The deleter is the library's own free call, so each context is released when its pointer
    // leaves scope.
    return {zem_cctx_create(), zem_cctx_free};
}
DctxPtr newDctx() {
    return {zem_dctx_create(), zem_dctx_free};
}

// A context with `settings` as its parameters.
CctxPtr cctxWith(const zem_settings& s) {
    // Sets every compression parameter from a zem_settings, so a context can be compared with
    // zem_compress given the same settings; the file kind comes from the framed field.
    CctxPtr c = newCctx();
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_ORDER_PLUS_ONE, s.order_plus_one), ZEM_OK);
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_MEMORY_MEGABYTES, s.memory_megabytes), ZEM_OK);
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_SSE_DEPTH, s.sse_depth), ZEM_OK);
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_BLOCK_MEGABYTES, s.block_megabytes), ZEM_OK);
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_THREADS, s.threads), ZEM_OK);
    EXPECT_EQ(zem_cctx_set_parameter(c.get(), ZEM_C_FILE_KIND, s.framed), ZEM_OK);
    return c;
}

// Holds one zem_dctx_last_failure result, with the reason copied into a std::string so tests
// compare its text.
struct Failure {
    zem_status status;
    uint64_t frame, offset;
    std::string reason;
};
Failure lastFailure(const zem_dctx* d) {
    Failure f{};
    const char* reason = nullptr;
    // The status returned is the one the context last failed with, or ZEM_OK.
    f.status = zem_dctx_last_failure(d, &f.frame, &f.offset, &reason);
    // A reason must be given even after a success, when it is the empty string, as
    // EveryFormRoundTrips checks.
    EXPECT_NE(reason, nullptr);
    f.reason = reason ? reason : "";
    return f;
}

// Decompresses into a buffer of `capacity` bytes filled with 0xA5 beforehand.
zem_status decompressInto(zem_dctx* d, const Bytes& file, std::size_t capacity, Bytes& out) {
    // The 0xA5 fill lets a test see whether a refused call wrote anything into the buffer.
    out.assign(capacity, 0xA5);
    size_t written = 0;
    const zem_status s =
        zem_dctx_decompress_into(d, file.data(), file.size(), out.data(), capacity, &written);
    // Trims to the bytes written only on success; after a failure out keeps its full capacity.
    if (s == ZEM_OK) out.resize(written);
    return s;
}

TEST(CContexts, VersionMacrosAreTheKitsVersion) {
    const std::string fromMacros = std::to_string(ZEM_VERSION_MAJOR) + "." +
                                   std::to_string(ZEM_VERSION_MINOR) + "." +
                                   std::to_string(ZEM_VERSION_PATCH);
    EXPECT_EQ(fromMacros, ZEMKIT_VERSION); // project(zemkit VERSION ...)
    EXPECT_EQ(fromMacros, zem_version());
    EXPECT_EQ(zem_version_number(), unsigned(ZEM_VERSION_NUMBER));
    // A number of two decimal digits each for minor and patch: version 1.2.3 would give 1*10000 +
    // 2*100 + 3 = 10203.
    EXPECT_EQ(ZEM_VERSION_NUMBER,
              ZEM_VERSION_MAJOR * 10000 + ZEM_VERSION_MINOR * 100 + ZEM_VERSION_PATCH);
}

TEST(CContexts, EveryStatusHasItsOwnText) {
    std::vector<std::string> texts;
    // Assumes the statuses run contiguously from ZEM_OK to ZEM_OUTPUT_TOO_SMALL.
    for (int s = ZEM_OK; s <= ZEM_OUTPUT_TOO_SMALL; ++s)
        texts.push_back(zem_status_text(zem_status(s)));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_NE(texts[i], "unknown status") << i;
        // Compares each text with every earlier one, so any two statuses sharing a text fail.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(texts[i], texts[j]) << i << " " << j;
    }
    // One past the last status must get the fallback text, and the loop above proves no real
    // status uses it.
    EXPECT_STREQ(zem_status_text(zem_status(ZEM_OUTPUT_TOO_SMALL + 1)), "unknown status");
}

TEST(CContexts, ParametersStartAtTheDefaultsAndResetToThem) {
    const zem_settings d = defaults();
    CctxPtr c = newCctx();
    const std::pair<zem_cparameter, int64_t> cdefaults[] = {
        {ZEM_C_ORDER_PLUS_ONE, d.order_plus_one},
        {ZEM_C_MEMORY_MEGABYTES, d.memory_megabytes},
        {ZEM_C_SSE_DEPTH, d.sse_depth},
        {ZEM_C_BLOCK_MEGABYTES, d.block_megabytes},
        {ZEM_C_THREADS, d.threads},
        {ZEM_C_FILE_KIND, ZEM_FRAMED_FILE}};
    for (auto [parameter, expected] : cdefaults) {
        // Every parameter is changed to 2 except the file kind, which gets 0 because 2 is no valid
        // kind; reset must then restore the default.
        ASSERT_EQ(zem_cctx_set_parameter(c.get(), parameter, parameter == ZEM_C_FILE_KIND ? 0 : 2),
                  ZEM_OK);
        zem_cctx_reset(c.get());
        int64_t value = -7;
        EXPECT_EQ(zem_cctx_get_parameter(c.get(), parameter, &value), ZEM_OK);
        EXPECT_EQ(value, expected) << parameter;
    }
    DctxPtr dc = newDctx();
    for (zem_dparameter parameter :
         {ZEM_D_THREADS, ZEM_D_MEMORY_LIMIT_MEGABYTES, ZEM_D_MAX_OUTPUT_BYTES}) {
        ASSERT_EQ(zem_dctx_set_parameter(dc.get(), parameter, 3), ZEM_OK);
        zem_dctx_reset(dc.get());
        int64_t value = -7;
        EXPECT_EQ(zem_dctx_get_parameter(dc.get(), parameter, &value), ZEM_OK);
        // After reset a decompression context reads back one thread and 0 for both limits.
        EXPECT_EQ(value, parameter == ZEM_D_THREADS ? 1 : 0) << parameter;
    }
}

// Each value is set on a context whose parameter holds 1: a refused value must
// leave that 1 in place.
TEST(CContexts, ParameterRangesAreCheckedAndARefusalChangesNothing) {
    struct Case {
        // An int rather than the enum, so numbers that name no parameter can be passed, as a C
        // caller could.
        int parameter;
        int64_t value;
        bool valid;
    };
    const Case ccases[] = {
        {ZEM_C_ORDER_PLUS_ONE, 0, true},
        {ZEM_C_ORDER_PLUS_ONE, 2048, true},
        {ZEM_C_ORDER_PLUS_ONE, 2049, false},
        {ZEM_C_ORDER_PLUS_ONE, -1, false},
        {ZEM_C_MEMORY_MEGABYTES, 0, false},
        {ZEM_C_MEMORY_MEGABYTES, 2047, true},
        {ZEM_C_MEMORY_MEGABYTES, 2048, false},
        {ZEM_C_SSE_DEPTH, 255, true},
        {ZEM_C_SSE_DEPTH, 256, false},
        {ZEM_C_BLOCK_MEGABYTES, 0, true},
        {ZEM_C_BLOCK_MEGABYTES, 2048, false},
        {ZEM_C_THREADS, 256, true},
        {ZEM_C_THREADS, 257, false},
        {ZEM_C_THREADS, int64_t{1} << 32, false},
        {ZEM_C_FILE_KIND, ZEM_ONE_STREAM_FILE, true},
        {ZEM_C_FILE_KIND, 2, false},
        {0, 1, false},
        {7, 1, false},
        // Numbers beyond every enumerator's bits, as a C caller may pass (the
        // sanitizer build catches one read as the enum).
        {8, 1, false},
        {1000, 1, false},
        {-5, 1, false},
        {ZEM_D_THREADS, 1, false}, // a decompression parameter is no compression parameter
    };
    for (const Case& k : ccases) {
        SCOPED_TRACE(std::to_string(k.parameter) + " = " + std::to_string(k.value));
        CctxPtr c = newCctx();
        const auto p = zem_cparameter(k.parameter);
        // Treats the parameters from ORDER_PLUS_ONE through FILE_KIND as one contiguous run of
        // enumerators.
        const bool known = k.parameter >= ZEM_C_ORDER_PLUS_ONE && k.parameter <= ZEM_C_FILE_KIND;
        if (known) {
            // Sets 1 first so a refused value that still changed the parameter would show when it
            // is read back.
            ASSERT_EQ(zem_cctx_set_parameter(c.get(), p, 1), ZEM_OK);
        }
        EXPECT_EQ(zem_cctx_set_parameter(c.get(), p, k.value),
                  k.valid ? ZEM_OK : ZEM_INVALID_ARGUMENT);
        int64_t value = -7;
        const zem_status got = zem_cctx_get_parameter(c.get(), p, &value);
        if (known) {
            EXPECT_EQ(got, ZEM_OK);
            // A valid value reads back as set; a refused one leaves the 1 that was there.
            EXPECT_EQ(value, k.valid ? k.value : 1);
        } else {
            // A parameter the context does not know is refused for reading as well as for setting.
            EXPECT_EQ(got, ZEM_INVALID_ARGUMENT);
        }
    }
    const Case dcases[] = {
        {ZEM_D_THREADS, 0, true},
        {ZEM_D_THREADS, 256, true},
        {ZEM_D_THREADS, 257, false},
        {ZEM_D_THREADS, -1, false},
        {ZEM_D_MEMORY_LIMIT_MEGABYTES, int64_t{1} << 40, true},
        {ZEM_D_MEMORY_LIMIT_MEGABYTES, (int64_t{1} << 40) + 1, false},
        {ZEM_D_MEMORY_LIMIT_MEGABYTES, -1, false},
        {ZEM_D_MAX_OUTPUT_BYTES, INT64_MAX, true},
        {ZEM_D_MAX_OUTPUT_BYTES, -1, false},
        {100, 1, false},
        {104, 1, false},
        {200, 1, false},
        {-1, 1, false},
        {ZEM_C_THREADS, 1, false},
    };
    for (const Case& k : dcases) {
        SCOPED_TRACE(std::to_string(k.parameter) + " = " + std::to_string(k.value));
        DctxPtr d = newDctx();
        const auto p = zem_dparameter(k.parameter);
        // Treats THREADS through MAX_OUTPUT_BYTES as one contiguous run, the same way as for
        // compression.
        const bool known = k.parameter >= ZEM_D_THREADS && k.parameter <= ZEM_D_MAX_OUTPUT_BYTES;
        if (known) {
            ASSERT_EQ(zem_dctx_set_parameter(d.get(), p, 1), ZEM_OK);
        }
        EXPECT_EQ(zem_dctx_set_parameter(d.get(), p, k.value),
                  k.valid ? ZEM_OK : ZEM_INVALID_ARGUMENT);
        int64_t value = -7;
        EXPECT_EQ(zem_dctx_get_parameter(d.get(), p, &value),
                  known ? ZEM_OK : ZEM_INVALID_ARGUMENT);
        if (known) {
            EXPECT_EQ(value, k.valid ? k.value : 1);
        }
    }
    // Setting a parameter on a null context is refused, and freeing a null context must simply
    // return.
    EXPECT_EQ(zem_cctx_set_parameter(nullptr, ZEM_C_THREADS, 1), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_dctx_set_parameter(nullptr, ZEM_D_THREADS, 1), ZEM_INVALID_ARGUMENT);
    zem_cctx_free(nullptr);
    zem_dctx_free(nullptr);
}

// Every form of call codes the file zem_compress codes with the same settings,
// and every form of decompression gives the input back.
TEST(CContexts, EveryFormRoundTripsBothKinds) {
    // An empty input, one byte and 5000 bytes of text, for each file kind; one compression and one
    // decompression context serve every input in turn, so results must not depend on what a
    // context did before.
    const Bytes inputs[] = {{}, {'x'}, testinputs::textLike(5000, 6)};
    for (bool framed : {false, true}) {
        const zem_settings s = framed ? framedSettings() : oneStream();
        CctxPtr c = cctxWith(s);
        DctxPtr d = newDctx();
        ASSERT_EQ(zem_dctx_set_parameter(d.get(), ZEM_D_THREADS, 2), ZEM_OK);
        for (const Bytes& input : inputs) {
            SCOPED_TRACE(std::to_string(input.size()) + (framed ? " framed" : " one-stream"));
            const Bytes expected = compress(input, s);
            // A buffer of exactly the bound; the bytes actually written must equal zem_compress's
            // file.
            Bytes into(zem_compress_bound(input.size()));
            size_t written = 0;
            ASSERT_EQ(zem_cctx_compress_into(c.get(), input.data(), input.size(), into.data(),
                                             into.size(), &written),
                      ZEM_OK);
            into.resize(written);
            EXPECT_EQ(into, expected);
            uint8_t* allocated = nullptr;
            size_t size = 0;
            ASSERT_EQ(zem_cctx_compress(c.get(), input.data(), input.size(), &allocated, &size),
                      ZEM_OK);
            EXPECT_EQ(Bytes(allocated, allocated + size), expected);
            zem_free(allocated);
            // The stream form is checked for the framed kind only, and by decoding its file rather
            // than by comparing bytes.
            if (framed) {
                Reader reader{&input};
                Writer packed;
                ASSERT_EQ(zem_cctx_compress_stream(c.get(), Reader::read, &reader, Writer::write,
                                                   &packed),
                          ZEM_OK);
                Bytes back;
                ASSERT_EQ(decompress(packed.out, back), ZEM_OK);
                EXPECT_EQ(back, input);
            }

            Bytes back;
            // A buffer of exactly the input's length, 0 bytes for the empty input, must be enough.
            ASSERT_EQ(decompressInto(d.get(), expected, input.size(), back), ZEM_OK);
            EXPECT_EQ(back, input);
            ASSERT_EQ(
                zem_dctx_decompress(d.get(), expected.data(), expected.size(), &allocated, &size),
                ZEM_OK);
            EXPECT_EQ(Bytes(allocated, allocated + size), input);
            zem_free(allocated);
            Reader reader{&expected};
            Writer unpacked;
            ASSERT_EQ(zem_dctx_decompress_stream(d.get(), Reader::read, &reader, Writer::write,
                                                 &unpacked),
                      ZEM_OK);
            EXPECT_EQ(unpacked.out, input);
            // After three successful decodes the context reports no failure and an empty reason.
            EXPECT_EQ(lastFailure(d.get()).status, ZEM_OK);
            EXPECT_EQ(lastFailure(d.get()).reason, "");
        }
    }
}

// The bound holds where a file grows most: incompressible bytes, tiny inputs,
// and a small budget with a low order, whose blocks end frames early so that
// records pile up.
TEST(CContexts, TheBoundHoldsForEveryKindOfFile) {
    // Order 3, a 1 MB budget and four threads: a small budget ends frames early, so records pile
    // up.
    zem_settings manyFrames = framedSettings();
    manyFrames.order_plus_one = 3;
    manyFrames.memory_megabytes = 1;
    manyFrames.threads = 4;
    // The default framed file with block size 0 and three threads.
    zem_settings autoBlocks = defaults();
    autoBlocks.threads = 3;
    const zem_settings kinds[] = {oneStream(), defaults(), framedSettings(), manyFrames,
                                  autoBlocks};
    const Bytes inputs[] = {{},
                            {0},
                            {0xFF, 0x00},
                            testinputs::randomBytes(3, 1),
                            testinputs::randomBytes(700, 2),
                            testinputs::randomBytes(70000, 3),
                            testinputs::mixed(2300000, 5)};
    for (const zem_settings& s : kinds) {
        CctxPtr c = cctxWith(s);
        for (const Bytes& input : inputs) {
            // Megabytes only where they make frames pile up: elsewhere slow, and far below the
            // bound.
            if (input.size() > 100000 && s.memory_megabytes != 1) continue;
            SCOPED_TRACE(std::to_string(input.size()) + " bytes, order " +
                         std::to_string(s.order_plus_one) + (s.framed ? " framed" : ""));
            const std::size_t bound = zem_compress_bound(input.size());
            Bytes out(bound);
            size_t written = 0;
            ASSERT_EQ(zem_cctx_compress_into(c.get(), input.data(), input.size(), out.data(),
                                             out.size(), &written),
                      ZEM_OK);
            // The file written into a bound-sized buffer never exceeds the bound, here for random
            // bytes, where a file grows most.
            EXPECT_LE(written, bound);
            // One byte short of the file is refused.
            if (written > 0) {
                EXPECT_EQ(zem_cctx_compress_into(c.get(), input.data(), input.size(), out.data(),
                                                 written - 1, &written),
                          ZEM_OUTPUT_TOO_SMALL);
            }
        }
    }
    // Beyond a one-stream file's reach, a framed file's records alone.
    const std::size_t huge = std::size_t(1) << 33;
    EXPECT_GT(zem_compress_bound(huge), huge);
    // For 2^33 bytes the bound must exceed the input yet stay under 1% over it.
    EXPECT_LT(zem_compress_bound(huge), huge + huge / 100);
    // When the bound cannot be represented in a size_t, the function returns 0.
    EXPECT_EQ(zem_compress_bound(SIZE_MAX), 0u);
}

TEST(CContexts, DecompressIntoRefusesASmallBufferBeforeDecoding) {
    const Bytes input = testinputs::textLike(5000, 7);
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "one-stream");
        const Bytes file = compress(input, framed ? framedSettings() : oneStream());
        DctxPtr d = newDctx();
        Bytes out;
        // 4999 bytes of room for a 5000-byte output must be refused, with the needed and the
        // available length in the reason.
        EXPECT_EQ(decompressInto(d.get(), file, input.size() - 1, out), ZEM_OUTPUT_TOO_SMALL);
        // The buffer must still hold only the fill, so the refusal comes before any byte is
        // decoded.
        EXPECT_EQ(out, Bytes(input.size() - 1, 0xA5)); // nothing was written
        const Failure f = lastFailure(d.get());
        EXPECT_EQ(f.status, ZEM_OUTPUT_TOO_SMALL);
        EXPECT_NE(f.reason.find("needs 5000 bytes; the limit is 4999 bytes"), std::string::npos)
            << f.reason;
        EXPECT_EQ(decompressInto(d.get(), file, 0, out), ZEM_OUTPUT_TOO_SMALL);
        // A buffer larger than needed is accepted, and the decoded length, 5000, is what
        // decompressInto trims to.
        ASSERT_EQ(decompressInto(d.get(), file, input.size() + 10, out), ZEM_OK);
        EXPECT_EQ(out, input);
    }
    // An empty file's bytes fit no buffer at all.
    const Bytes empty = compress({}, defaults());
    DctxPtr d = newDctx();
    // Starts at 7 so the test sees the call set it to 0.
    size_t written = 7;
    // An empty file decodes into a null buffer of capacity 0, since there are no bytes to write.
    EXPECT_EQ(zem_dctx_decompress_into(d.get(), empty.data(), empty.size(), nullptr, 0, &written),
              ZEM_OK);
    EXPECT_EQ(written, 0u);
}

// Default settings ask for a 1024 MB node budget, far over a 1 MB limit; a
// maximum output under the file's length is refused before anything is written.
TEST(CContexts, LimitsAreRefusedWithNeedAndLimit) {
    const Bytes input = testinputs::textLike(3000, 9);
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "one-stream");
        zem_settings s = defaults();
        s.framed = framed;
        const Bytes file = compress(input, s);

        DctxPtr d = newDctx();
        // A 1 MB memory limit against the default 1024 MB budget the file was written with.
        ASSERT_EQ(zem_dctx_set_parameter(d.get(), ZEM_D_MEMORY_LIMIT_MEGABYTES, 1), ZEM_OK);
        Bytes out;
        EXPECT_EQ(decompressInto(d.get(), file, input.size(), out), ZEM_OVER_MEMORY_LIMIT);
        Failure f = lastFailure(d.get());
        EXPECT_EQ(f.status, ZEM_OVER_MEMORY_LIMIT);
        // A framed file reports frame 1 at offset 5; a one-stream file reports frame 0 at offset
        // 0.
        EXPECT_EQ(f.frame, framed ? 1u : 0u);
        EXPECT_EQ(f.offset, framed ? 5u : 0u); // the first record follows the 5-byte head
        EXPECT_NE(f.reason.find("needs 10"), std::string::npos) << f.reason; // 1025 MB and more
        EXPECT_NE(f.reason.find(" MB; the limit is 1 MB"), std::string::npos) << f.reason;

        // Reset drops the memory limit, so only the output limit set next applies.
        zem_dctx_reset(d.get());
        ASSERT_EQ(zem_dctx_set_parameter(d.get(), ZEM_D_MAX_OUTPUT_BYTES, 2999), ZEM_OK);
        Reader reader{&file};
        Writer writer;
        // The output limit is refused through the stream form too, and the writer must receive
        // nothing.
        EXPECT_EQ(
            zem_dctx_decompress_stream(d.get(), Reader::read, &reader, Writer::write, &writer),
            ZEM_OVER_OUTPUT_LIMIT);
        EXPECT_TRUE(writer.out.empty());
        f = lastFailure(d.get());
        EXPECT_NE(f.reason.find("needs 3000 bytes; the limit is 2999 bytes"), std::string::npos)
            << f.reason;
        // Exactly the length passes.
        ASSERT_EQ(zem_dctx_set_parameter(d.get(), ZEM_D_MAX_OUTPUT_BYTES, 3000), ZEM_OK);
        ASSERT_EQ(decompressInto(d.get(), file, input.size(), out), ZEM_OK);
        EXPECT_EQ(out, input);

        // The first call keeps its statuses: over the default limit is memory refused.
        Bytes back;
        // zem_decompress still succeeds on the same file, which calls for 1024 MB.
        EXPECT_EQ(decompress(file, back), ZEM_OK);
    }
}

TEST(CContexts, ADamagedFileSaysWhereAndWhy) {
    const Bytes input = testinputs::textLike(6000, 10);
    const Bytes framed = compress(input, framedSettings());
    const Bytes one = compress(input, oneStream());
    Bytes framedAltered = framed;
    framedAltered[framed.size() / 2] ^= 0x10;
    Bytes framedCut(framed.begin(), framed.end() - 3);
    Bytes oneTrailing = one;
    // Zero bytes make the file one byte longer than the largest one-stream file for a 6000-byte
    // input, so the bytes after its stream are damage.
    oneTrailing.resize(zem::largestOneStreamFile(std::uint32_t(input.size())) + 1, 0);
    Bytes badVersion = framed;
    // Overwrites byte 4, which the case below expects the failure to point at, as an unknown
    // version.
    badVersion[4] = 0x7F;
    struct Case {
        const char* name;
        const Bytes* file;
        uint64_t frame, offset;
    };
    const Case cases[] = {
        {"framed, a byte changed", &framedAltered, 1, 5},
        {"framed, cut in its end record", &framedCut, 0, UINT64_MAX},
        {"framed, an unknown version", &badVersion, 0, 4},
        {"one-stream, bytes after its stream", &oneTrailing, 0, UINT64_MAX},
        {"not a zem file", nullptr, 0, 0},
    };
    // Plain text, which the last case decodes as a file; the failure must point at frame 0 and
    // offset 0.
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 't', 'h', 'e', 'r', 'e'};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes& file = k.file ? *k.file : text;
        DctxPtr d = newDctx();
        Bytes out;
        // A 1 MB capacity, far above the 6000-byte output, so only the damage can cause the
        // failure.
        EXPECT_EQ(decompressInto(d.get(), file, 1 << 20, out), ZEM_DAMAGED);
        const Failure f = lastFailure(d.get());
        EXPECT_EQ(f.status, ZEM_DAMAGED);
        EXPECT_EQ(f.frame, k.frame);
        if (k.offset != UINT64_MAX) {
            EXPECT_EQ(f.offset, k.offset);
        }
        EXPECT_FALSE(f.reason.empty());
        // Limit failures say "needs"; damage must give a different reason.
        EXPECT_EQ(f.reason.find("needs"), std::string::npos) << f.reason;
        // The allocating form tells the same.
        uint8_t* allocated = nullptr;
        size_t size = 0;
        EXPECT_EQ(zem_dctx_decompress(d.get(), file.data(), file.size(), &allocated, &size),
                  ZEM_DAMAGED);
        // The failed allocating form must leave no buffer behind, and it records the same reason
        // as decompressInto.
        EXPECT_EQ(allocated, nullptr);
        EXPECT_EQ(lastFailure(d.get()).reason, f.reason);
        // A success clears the failure.
        ASSERT_EQ(decompressInto(d.get(), one, input.size(), out), ZEM_OK);
        EXPECT_EQ(lastFailure(d.get()).reason, "");
    }
}

// Text read as a one-stream header claims a length of 1,819,043,176 bytes; no
// file of 12 bytes could hold that, so the size is refused as the decoder
// would refuse the file.
TEST(CContexts, TheDecompressedSizeOfTextIsRefused) {
    const std::string text = "hello, there";
    uint64_t size = 0;
    EXPECT_EQ(zem_decompressed_size(text.data(), text.size(), &size), ZEM_DAMAGED);
}

TEST(CContexts, NullArgumentsAreRefused) {
    const Bytes input = {1, 2, 3};
    CctxPtr c = newCctx();
    DctxPtr d = newDctx();
    uint8_t buffer[64];
    size_t written = 0;
    uint8_t* out = nullptr;
    // Each call passes one null argument: the context, the input, the output buffer or the written
    // count.
    EXPECT_EQ(zem_cctx_compress_into(nullptr, input.data(), 3, buffer, 64, &written),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_cctx_compress_into(c.get(), nullptr, 3, buffer, 64, &written),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_cctx_compress_into(c.get(), input.data(), 3, nullptr, 64, &written),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_cctx_compress_into(c.get(), input.data(), 3, buffer, 64, nullptr),
              ZEM_INVALID_ARGUMENT);
    // The allocating form with a null address for its buffer.
    EXPECT_EQ(zem_cctx_compress(c.get(), input.data(), 3, nullptr, &written), ZEM_INVALID_ARGUMENT);
    // A null read callback for the stream form.
    EXPECT_EQ(zem_cctx_compress_stream(c.get(), nullptr, nullptr, Writer::write, nullptr),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_dctx_decompress_into(nullptr, input.data(), 3, buffer, 64, &written),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_dctx_decompress_into(d.get(), input.data(), 3, nullptr, 64, &written),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_dctx_decompress(d.get(), input.data(), 3, &out, nullptr), ZEM_INVALID_ARGUMENT);
    // A null write callback for the stream form.
    EXPECT_EQ(zem_dctx_decompress_stream(d.get(), Reader::read, nullptr, nullptr, nullptr),
              ZEM_INVALID_ARGUMENT);
    // The refused stream call is recorded on the context as its last failure.
    EXPECT_EQ(lastFailure(d.get()).status, ZEM_INVALID_ARGUMENT);
    // A null context is refused even with null pointers for every result.
    EXPECT_EQ(zem_dctx_last_failure(nullptr, nullptr, nullptr, nullptr), ZEM_INVALID_ARGUMENT);
    // The refused allocating call left out untouched.
    EXPECT_EQ(out, nullptr);
}

} // namespace

// The cost map through the library: the run core's costs for either kind of
// file, and the length of the file the same settings write.
TEST(CContexts, ByteCostsAreTheRunCoresAndTellTheFilesLength) {
    const Bytes input = testinputs::textLike(30000, 8);
    for (bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "framed" : "one-stream");
        const zem_settings s = framed ? framedSettings() : oneStream();
        CctxPtr c = cctxWith(s);
        std::vector<float> costs(input.size(), -1.0f);
        size_t size = 0;
        // Fills one cost per input byte and reports the length of the file the context's settings
        // would write.
        ASSERT_EQ(zem_cctx_byte_costs(c.get(), input.data(), input.size(), costs.data(), &size),
                  ZEM_OK);
        EXPECT_EQ(size, compress(input, s).size());

        // A different fill from costs, so a byte left unwritten by either side makes the vectors
        // differ.
        std::vector<float> expected(input.size(), -2.0f);
        Bytes file;
        if (framed) {
            zem::framed::FramedSettings f;
            // The same three model values that cctxWith set on the context.
            f.model = {s.order_plus_one, s.memory_megabytes, s.sse_depth};
            // Megabytes to bytes: the 1 MB of framedSettings gives 1 << 20 = 1,048,576 bytes.
            f.blockBytes = std::uint32_t(s.block_megabytes) << 20;
            f.threads = unsigned(s.threads);
            f.byteCosts = expected.data();
            ASSERT_EQ(zem::framed::compressFramed(input, f, file), zem::framed::FramedStatus::ok);
        } else {
            zem::PassHooks hooks;
            hooks.byteCosts = expected.data();
            zem::ZemRun run;
            ASSERT_EQ(run.encode(input, {s.order_plus_one, s.memory_megabytes, s.sse_depth}, file,
                                 hooks),
                      zem::RunStatus::ok);
        }
        // Every cost must equal the run core's exactly, compared as floats, not within a
        // tolerance.
        EXPECT_EQ(costs, expected);
    }
    CctxPtr c = cctxWith(oneStream());
    // An empty input needs no cost array and no size pointer.
    EXPECT_EQ(zem_cctx_byte_costs(c.get(), nullptr, 0, nullptr, nullptr), ZEM_OK);
    const Bytes some{'a', 'b'};
    // Two bytes with no cost array to fill are refused.
    EXPECT_EQ(zem_cctx_byte_costs(c.get(), some.data(), some.size(), nullptr, nullptr),
              ZEM_INVALID_ARGUMENT);
    // A null context is refused.
    EXPECT_EQ(zem_cctx_byte_costs(nullptr, some.data(), some.size(), nullptr, nullptr),
              ZEM_INVALID_ARGUMENT);
}
