// The C interface of zem.h: both kinds of file round-trip through buffers and
// streams, a one-stream file is exactly the program's file, bad arguments and
// damaged input give a status (never a crash), and calls from several threads
// at once do not disturb each other.
#include "zem.h"

#include "kit_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_inputs.h"
#include "zem/run/zem_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

zem_settings defaults() {
    zem_settings s;
    zem_default_settings(&s);
    return s;
}

zem_settings oneStream() {
    zem_settings s = defaults();
    s.framed = 0;
    return s;
}

zem_settings framedSettings() {
    zem_settings s = defaults();
    s.framed = 1;
    s.block_megabytes = 1;
    s.threads = 2;
    s.order_plus_one = 7;
    return s;
}

Bytes compress(const Bytes& input, const zem_settings& settings) {
    uint8_t* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(zem_compress(input.data(), input.size(), &settings, &out, &size), ZEM_OK);
    Bytes result(out, out + size);
    zem_free(out);
    return result;
}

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
    for (int status = 0; status <= 7; ++status)
        EXPECT_NE(zem_status_text(zem_status(status)), nullptr);
}

TEST(CInterface, BothKindsRoundTripAndTellTheirSize) {
    const Bytes inputs[] = {
        {}, {'x'}, testinputs::textLike(5000, 6), testinputs::mixed(1200000, 2)};
    for (const Bytes& input : inputs) {
        for (bool framed : {false, true}) {
            SCOPED_TRACE(std::to_string(input.size()) + (framed ? " framed" : " one-stream"));
            if (!framed && input.size() > 100000) continue; // one stream of that: slow, nothing new
            const Bytes file = compress(input, framed ? framedSettings() : oneStream());
            Bytes back;
            ASSERT_EQ(decompress(file, back), ZEM_OK);
            EXPECT_EQ(back, input);
            uint64_t size = 0;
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
    ASSERT_EQ(run.encode(input, {5, 1024, 0}, expected), zem::RunStatus::ok);
    EXPECT_EQ(compress(input, s), expected);
}

TEST(CInterface, BadArgumentsAreRefused) {
    const Bytes input = {1, 2, 3};
    uint8_t* out = nullptr;
    size_t size = 0;
    auto with = [](void (*change)(zem_settings&)) {
        zem_settings s = defaults();
        change(s);
        return s;
    };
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
    EXPECT_EQ(zem_compress(nullptr, 3, nullptr, &out, &size), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_compress(input.data(), 3, nullptr, nullptr, &size), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_decompress(input.data(), 3, -1, &out, &size), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_decompress(input.data(), 3, 1, &out, nullptr), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_decompressed_size(input.data(), 3, nullptr), ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(zem_compress_stream(nullptr, nullptr, nullptr, nullptr, nullptr),
              ZEM_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr); // nothing was handed out
}

TEST(CInterface, DamagedInputIsAStatusNeverACrash) {
    const Bytes one = compress(testinputs::textLike(3000, 3), oneStream());
    const Bytes framed = compress(testinputs::textLike(3000, 3), framedSettings());
    Bytes oneCut(one.begin(), one.end() - 1);
    Bytes framedCut(framed.begin(), framed.end() - 5);
    Bytes framedAltered = framed;
    framedAltered[framed.size() / 2] ^= 1;
    const Bytes cases[] = {{},     {1, 2},    {0xFF, 0xFF, 0xFF, 0xFF, 0},
                           oneCut, framedCut, framedAltered};
    for (const Bytes& damaged : cases) {
        SCOPED_TRACE(damaged.size());
        Bytes back;
        EXPECT_EQ(decompress(damaged, back), ZEM_DAMAGED);
    }
    uint64_t size = 0;
    EXPECT_EQ(zem_decompressed_size(framedCut.data(), framedCut.size(), &size), ZEM_DAMAGED);
    EXPECT_EQ(zem_decompressed_size(one.data(), 3, &size), ZEM_DAMAGED);
}

// A stream over a buffer, handing out at most `piece` bytes a call, that can be
// told to fail.
struct Reader {
    const Bytes* data;
    std::size_t at = 0;
    std::size_t piece = 777;
    bool fail = false;
    static size_t read(void* context, void* buffer, size_t size) {
        auto* r = static_cast<Reader*>(context);
        if (r->fail) return static_cast<size_t>(-1);
        const std::size_t n = std::min({size, r->piece, r->data->size() - r->at});
        std::memcpy(buffer, r->data->data() + r->at, n);
        r->at += n;
        return n;
    }
};
struct Writer {
    Bytes out;
    bool fail = false;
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
    Reader reader{&input};
    Writer packed;
    ASSERT_EQ(zem_compress_stream(Reader::read, &reader, Writer::write, &packed, &s), ZEM_OK);
    Reader again{&packed.out};
    Writer back;
    ASSERT_EQ(zem_decompress_stream(Reader::read, &again, Writer::write, &back, 2), ZEM_OK);
    EXPECT_EQ(back.out, input);

    // A one-stream file decodes from a stream too.
    const Bytes one = compress(input, oneStream());
    Reader oneReader{&one};
    Writer oneBack;
    ASSERT_EQ(zem_decompress_stream(Reader::read, &oneReader, Writer::write, &oneBack, 1), ZEM_OK);
    EXPECT_EQ(oneBack.out, input);

    Reader failing{&input};
    failing.fail = true;
    Writer unused;
    EXPECT_EQ(zem_compress_stream(Reader::read, &failing, Writer::write, &unused, &s),
              ZEM_READ_FAILED);
    Reader fine{&input};
    Writer full;
    full.fail = true;
    EXPECT_EQ(zem_compress_stream(Reader::read, &fine, Writer::write, &full, &s), ZEM_WRITE_FAILED);
    Reader cut{&packed.out};
    const Bytes shorter(packed.out.begin(), packed.out.end() - 1);
    cut.data = &shorter;
    Writer partial;
    EXPECT_EQ(zem_decompress_stream(Reader::read, &cut, Writer::write, &partial, 1), ZEM_DAMAGED);
}

TEST(CInterface, CallsFromSeveralThreadsAtOnceAgree) {
    const Bytes input = testinputs::textLike(20000, 8);
    const Bytes expected = compress(input, defaults());
    std::vector<Bytes> results(4);
    std::vector<std::thread> threads;
    for (Bytes& result : results)
        threads.emplace_back([&] {
            const Bytes file = compress(input, defaults());
            Bytes back;
            if (decompress(file, back) == ZEM_OK && back == input) result = file;
        });
    for (std::thread& t : threads) t.join();
    for (const Bytes& result : results) EXPECT_EQ(result, expected);
}

} // namespace
