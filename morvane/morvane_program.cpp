// The run driver of morvane: console messages, the source and target files and
// the timing of the coding pass.
//
// The target's temporary is created before the source is read (a target that
// cannot be created is reported before any work is done) and goes through the
// kit's output file: a run that fails or is interrupted leaves no half-written
// target behind and an existing one as it was, and no run that failed is
// reported as a success. A source that is the target itself is refused.
#include "morvane/morvane_program.h"

#include "kit_version.h"
#include "morvane/command_line.h"
#include "morvane/morvane_codec.h"
#include "platform/file_reading.h"
#include "platform/memory.h"
#include "platform/output_file.h"
#include "platform/ticks.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

namespace morvane {
namespace {

constexpr const char* banner = "morvane range coder demo, version 6, (c) 2003\n";
constexpr const char* coderLabel = "Vantrel var1m";
constexpr const char* modelLabel = "morvane6::v2a";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The lines of a run after the banner: the pass message and its result, or a
// failure message followed by the usage lines.
class Console {
  public:
    explicit Console(const char* programName) : programName_(programName) {}

    // "Encoding..." or "Decoding..." now stands on the line without a line end;
    // later messages return to its start and overwrite it.
    void startPass(const char* text) {
        std::fputs(text, stdout);
        std::fflush(stdout);
        midLine_ = true;
    }

    void succeed(const char* text, std::uint32_t elapsedMs) {
        std::printf("\r%s", text);
        std::printf(", %i.%03is\n", static_cast<int>(elapsedMs / 1000),
                    static_cast<int>(elapsedMs % 1000));
    }

    int fail(const char* message) {
        if (midLine_) std::fputs("\r", stdout);
        std::fputs(message, stdout);
        std::fputs("Usage:\n", stdout);
        std::printf("  %s [e|d] SourceFile [TargetFile]\n", programName_);
        return -1;
    }

  private:
    const char* programName_; // as the program was invoked, for the usage line
    bool midLine_ = false;    // a pass message waits for its end
};

// Reads the whole source into `buffer`; returns the failure message, or nullptr.
const char* readSource(std::FILE* source, platform::MappedArea& buffer, std::size_t& length) {
    // A directory opens for reading but has no bytes to give; its seek end is
    // meaningless.
    if (platform::isDirectory(source)) return "Cannot read source file\n";
    std::optional<std::uint64_t> fileSize = platform::fileLength(source);
    if (!fileSize) return "Cannot read source file\n";
    if (*fileSize > largestSource) return "Source file is too large\n";
    length = static_cast<std::size_t>(*fileSize);
    buffer = platform::MappedArea(length);
    if (!buffer.ok()) return "Not enough memory\n";
    if (!platform::readExactly(source, buffer.data(), length)) return "Cannot read source file\n";
    return nullptr;
}

const char* statusMessage(RunStatus status) {
    switch (status) {
    case RunStatus::damaged:
        return "Compressed file is damaged\n";
    case RunStatus::tooLarge:
        return "Source file is too large\n";
    case RunStatus::noMemory:
        return "Not enough memory\n";
    case RunStatus::ok:
        break;
    }
    return "";
}

} // namespace

int runMorvane(int argc, const char* const* argv) {
    CommandLine line = parseCommandLine(argc, argv);
    // The version line stands alone, so scripts read it without the banner.
    if (line.version) {
        std::fputs("morvane " ZEMKIT_VERSION "\n", stdout);
        return 0;
    }
    std::fputs(banner, stdout);
    std::printf("Coder: %s\n", coderLabel);
    std::printf("Model: %s\n", modelLabel);
    Console console(argc > 0 && argv[0] ? argv[0] : "morvane");

    if (!line.source || line.extraOperand) return console.fail("");
    FileHandle source(std::fopen(line.source, "rb"));
    if (!source) return console.fail("Cannot open source file\n");
    if (platform::isSameFile(source.get(), line.target)) {
        return console.fail("Source and target are the same file\n");
    }
    // The target keeps the source's permissions and times, so private data stays private.
    const std::optional<platform::SourceAttributes> attributes =
        platform::attributesOf(source.get());
    if (!attributes) return console.fail("Cannot read source file\n");
    platform::OutputFile target;
    if (target.open(line.target, &*attributes) != 0) {
        return console.fail("Cannot create target file\n");
    }

    platform::MappedArea inputBuffer;
    std::size_t inputLength = 0;
    if (const char* failure = readSource(source.get(), inputBuffer, inputLength)) {
        return console.fail(failure);
    }
    std::span<const std::uint8_t> input(inputBuffer.data(), inputLength);

    bool encoding = line.mode == Mode::encode;
    console.startPass(encoding ? "Encoding..." : "Decoding...");
    OutputBuffer output;
    std::uint32_t start = platform::tickMilliseconds();
    RunStatus status = encoding ? encodeBuffer(input, output) : decodeBuffer(input, output);
    std::uint32_t elapsed = platform::tickMilliseconds() - start;
    if (status != RunStatus::ok) return console.fail(statusMessage(status));

    if (target.write(output.bytes()) != 0 || target.finish() != 0 || target.commit() != 0) {
        return console.fail("Cannot write target file\n");
    }
    console.succeed(encoding ? "Encoded Successfully" : "Decoded Successfully", elapsed);
    return 0;
}

} // namespace morvane
