// Golden files: the compressed form of a few inputs of tests/golden/inputs is
// pinned by its SHA-256 in a manifest, and the stored compressed files must keep
// decoding to their inputs. Any change of a codec's output shows here. One harness
// serves every codec, so that each checks and regenerates its files the same way:
// a deliberate change of a format runs its test with the codec's regenerate
// variable set and commits the new files together with the change.
#pragma once

#include "tests/support/test_support.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace goldentest {

using Bytes = std::vector<std::uint8_t>;

inline const testsupport::fs::path goldenDir =
    testsupport::fs::path(KIT_SOURCE_DIR) / "tests/golden";

// The content of a file of tests/golden/inputs.
inline Bytes goldenInput(const std::string& name) {
    return testsupport::readFile(goldenDir / "inputs" / name);
}

struct GoldenCase {
    std::string input;  // a file of tests/golden/inputs
    std::string label;  // what else names the case in the manifest, "" for nothing
    std::string stored; // the stored compressed file, in the codec's folder
};

struct GoldenCodec {
    std::string folder;             // tests/golden/<folder> holds the stored files and manifest.txt
    const char* regenerateVariable; // when set in the environment, the files are written anew
    // The compressed form of an input, or nothing when the codec fails.
    std::function<std::optional<Bytes>(const GoldenCase&, std::span<const std::uint8_t>)> encode;
    // The text of a compressed file, or nothing when it does not decode.
    std::function<std::optional<Bytes>(std::span<const std::uint8_t>)> decode;
};

// Each case's output must be named by its digest in the manifest (a line of the
// input, the label if any, and the digest), and its stored file must decode to the
// input. With the regenerate variable set, the stored files and the manifest are
// written anew from the outputs instead, and the test is skipped.
void checkGoldenFiles(const GoldenCodec& codec, std::span<const GoldenCase> cases);

} // namespace goldentest
