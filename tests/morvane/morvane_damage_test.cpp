// Invalid and damaged compressed input: hand-made streams that break each check
// of the decoder, truncated and altered real files, and random bytes. Decoding
// must never crash or read outside its input, damage must never be reported as
// success, and the program must leave no target behind a damaged run.
#include "morvane/morvane_codec.h"
#include "morvane/order0_model.h"
#include "tests/morvane/morvane_program_util.h"
#include "tests/morvane/morvane_test_util.h"
#include "tests/support/test_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace morvane;
using namespace morvanetest;
using testsupport::bytesOf;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
namespace fs = testsupport::fs;
using testsupport::fs::exists;

namespace {

// A coded text of about `size` bytes; seeds differ so the tests see different files.
std::vector<std::uint8_t> codedText(std::size_t size, std::uint64_t seed) {
    return encodeToVector(testinputs::textLike(size, seed));
}

// Stands in for the decoder: hands the model the targets of a script and records
// what it removes and whether it found damage.
struct ScriptedDecoder {
    std::vector<std::uint32_t> targets;
    std::size_t next = 0;
    int intervalsRemoved = 0;
    bool damaged = false;

    std::uint32_t decodeTarget(std::uint32_t) { return targets.at(next++); }
    void decodeInterval(std::uint32_t, std::uint32_t, std::uint32_t) { ++intervalsRemoved; }
    bool require(bool condition) {
        if (!condition) damaged = true;
        return condition;
    }
};

} // namespace

TEST(MorvaneDamage, TheModelChecksEveryTargetBeforeUsingIt) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> targets; // for a fresh model: total 1, 257 unseen
        bool damaged;
        int intervalsRemoved;
    };
    const Case cases[] = {
        {"escape, then the last byte value", {0, 255}, false, 2},
        {"target at the total", {1}, true, 0},
        {"escape position beyond the unseen entries", {0, 257}, true, 1},
        {"escape to the symbol that is never coded", {0, 256}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Order0Model model;
        ScriptedDecoder decoder{c.targets};
        std::uint8_t byte = model.decodeSymbol(decoder);
        EXPECT_EQ(decoder.damaged, c.damaged);
        EXPECT_EQ(decoder.intervalsRemoved, c.intervalsRemoved);
        EXPECT_EQ(model.seenCount, c.damaged ? 0u : 1u);
        EXPECT_EQ(byte, c.damaged ? 0 : 255);
    }
}

TEST(MorvaneDamage, HandMadeStreamsFailTheirCheck) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> coded;
        RunStatus status;
    };
    const std::vector<std::uint8_t>& empty = emptyFile.coded;
    const std::vector<std::uint8_t>& abracadabra = abracadabraFile.coded;
    const Case cases[] = {
        {"no bytes", {}, RunStatus::damaged},
        {"shorter than the length field", hexBytes("01 00 00"), RunStatus::damaged},
        {"length without a stream", hexBytes("00 00 00 00"), RunStatus::damaged},
        {"stream shorter than its five final bytes",
         {empty.begin(), empty.end() - 1},
         RunStatus::damaged},
        {"the empty file", empty, RunStatus::ok},
        {"a byte after the stream", joined(empty, {0x00}), RunStatus::damaged},
        {"a byte missing at the end",
         {abracadabra.begin(), abracadabra.end() - 1},
         RunStatus::damaged},
        {"target at the total", hexBytes("01 00 00 00 00 FF FF FF FF"), RunStatus::damaged},
        {"escape position beyond the unseen entries", hexBytes("01 00 00 00 00 00 00 00 00"),
         RunStatus::damaged},
        {"escape to the symbol that is never coded", hexBytes("01 00 00 00 00 FF FF FF FE"),
         RunStatus::damaged},
        {"length far beyond the stream", joined(hexBytes("FF FF FF FF"), oneByteFile.stream()),
         RunStatus::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeToVector(c.coded).status, c.status);
    }
}

TEST(MorvaneDamage, EveryTruncationIsDetected) {
    std::vector<std::uint8_t> coded = codedText(3700, 21);
    for (std::size_t length = 0; length < coded.size(); ++length) {
        std::vector<std::uint8_t> part(coded.begin(), coded.begin() + length);
        ASSERT_EQ(decodeToVector(part).status, RunStatus::damaged) << "length " << length;
    }
}

TEST(MorvaneDamage, AHugeLengthTakesMemoryOnlyForWhatIsDecoded) {
    // 200,000 equal bytes code into a few hundred bytes; the header then claims
    // 4 GiB. The decoder must run out of stream long before it would run out of
    // memory, holding little more than what it decoded.
    std::vector<std::uint8_t> coded = encodeToVector(std::vector<std::uint8_t>(200000, 'z'));
    ASSERT_LT(coded.size(), 1000u);
    for (int i = 0; i < 4; ++i) coded[i] = 0xFF;
    OutputBuffer text;
    EXPECT_EQ(decodeBuffer(coded, text), RunStatus::damaged);
    EXPECT_GE(text.size(), 200000u);
    EXPECT_LT(text.committedBytes(), 4u << 20);
}

TEST(MorvaneDamage, AlteredBytesNeverCrashTheDecoder) {
    std::vector<std::uint8_t> coded = codedText(4200, 22);
    int detected = 0;
    for (std::size_t pos = 0; pos < coded.size(); ++pos) {
        for (std::uint8_t mask : {0x01, 0x10, 0x80, 0xFF}) {
            std::vector<std::uint8_t> altered = coded;
            altered[pos] ^= mask;
            Decoded decoded = decodeToVector(altered);
            ASSERT_TRUE(decoded.status == RunStatus::ok || decoded.status == RunStatus::damaged)
                << "byte " << pos;
            if (decoded.status == RunStatus::damaged) ++detected;
        }
    }
    // Most alterations derail the model until the stream runs out or is left over.
    EXPECT_GT(detected, static_cast<int>(coded.size()) * 2);
}

TEST(MorvaneDamage, RandomBytesNeverCrashTheDecoder) {
    std::mt19937 rng(4);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> bytes(rng() % 48);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        if (bytes.size() >= 4 && round % 2 == 0) {
            bytes[2] = bytes[3] = 0; // keep most lengths small so rounds stay quick
        }
        Decoded decoded = decodeToVector(bytes);
        ASSERT_TRUE(decoded.status == RunStatus::ok || decoded.status == RunStatus::damaged)
            << "round " << round;
    }
}

TEST(MorvaneDamage, TheProgramReportsDamageAndKeepsTheOldTarget) {
    std::vector<std::uint8_t> coded = codedText(150000, 23);
    const std::pair<const char*, std::vector<std::uint8_t>> inputs[] = {
        {"three bytes", {0x0B, 0x00, 0x00}},
        {"truncated by one byte", {coded.begin(), coded.end() - 1}},
        {"cut in half", {coded.begin(), coded.begin() + coded.size() / 2}},
        {"length far beyond the stream", joined(hexBytes("FF FF FF 7F"), oneByteFile.stream())},
    };
    for (const auto& [what, input] : inputs) {
        SCOPED_TRACE(what);
        TempDir dir;
        writeFile(dir / "in", input);
        writeFile(dir / "out", std::string("old content"));
        auto result = runMorvane(dir, {"d", "in", "out"});
        EXPECT_EQ(result.exitStatus, 255);
        EXPECT_EQ(result.output,
                  banner + "Decoding...\rCompressed file is damaged\n" + usageLines());
        EXPECT_EQ(readFile(dir / "out"), bytesOf("old content"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"in", "out"})); // no temporary left
    }
}

TEST(MorvaneDamage, TheProgramNeverCallsADetectedDamageASuccess) {
    std::vector<std::uint8_t> coded = codedText(24000, 24);
    std::mt19937 rng(11);
    for (int round = 0; round < 24; ++round) {
        std::vector<std::uint8_t> altered = coded;
        std::size_t pos = rng() % altered.size();
        altered[pos] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        SCOPED_TRACE("byte " + std::to_string(pos));
        TempDir dir;
        writeFile(dir / "in", altered);
        auto result = runMorvane(dir, {"d", "in", "out"});
        bool damaged = result.output.find("Compressed file is damaged\n") != std::string::npos;
        bool success = result.output.find("Decoded Successfully") != std::string::npos;
        ASSERT_NE(damaged, success) << result.output;
        EXPECT_EQ(result.exitStatus, damaged ? 255 : 0);
        EXPECT_EQ(exists(dir / "out"), success);
    }
}
