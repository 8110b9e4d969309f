// zem's entry point: reads the command line, opens the two files, runs one
// compression or decompression through the run core and prints what the user
// sees. Every failure ends with exit status 1 and its message on standard
// output. The result goes through the kit's output file: a failed or
// interrupted run creates nothing and leaves an existing destination as it was.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_reading.h"
#include "platform/memory.h"
#include "platform/output_file.h"
#include "platform/ticks.h"
#include "zem/driver/command_line.h"
#include "zem/driver/console.h"
#include "zem/driver/console_lines.h"
#include "zem/driver/messages.h"
#include "zem/driver/output_name.h"
#include "zem/driver/progress_pacer.h"
#include "zem/driver/zem_run.h"

namespace {

using namespace zem::cli;

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;

// Sources this long or longer do not fit the signed 32-bit length the format
// was designed around.
constexpr std::uint64_t sourceLimit = std::uint64_t{1} << 31;

std::string_view messageFor(zem::RunStatus status) {
    switch (status) {
    case zem::RunStatus::notEnoughMemory:
        return notEnoughMemory;
    case zem::RunStatus::blockRefused:
        return blockRefused;
    case zem::RunStatus::damaged:
        return damaged;
    case zem::RunStatus::tooLarge:
        return sourceTooLarge;
    case zem::RunStatus::readFailed:
        return cannotReadSource;
    case zem::RunStatus::ok:
        break;
    }
    return {};
}

// The source, open for reading until the run has taken what it needs.
struct SourceFile {
    std::FILE* file = nullptr;
    ~SourceFile() {
        if (file) std::fclose(file);
    }
};

int runZem(const CommandLine& commandLine, Console& console) {
    const RunSettings& settings = commandLine.settings;
    auto fatal = [&](std::string_view message) {
        console.fatal(message, settings.verbose);
        return exitFailure;
    };

    SourceFile source;
    source.file = std::fopen(commandLine.source.c_str(), "rb");
    if (!source.file || platform::isDirectory(source.file)) return fatal(cannotOpenSource);
    const std::optional<std::uint64_t> length = platform::fileLength(source.file);
    if (!length) return fatal(cannotReadSource);
    if (!settings.decodeMode && *length >= sourceLimit) return fatal(sourceTooLarge);

    // A compressed file is decoded from memory: read it whole before anything is created.
    platform::MappedArea compressed;
    if (settings.decodeMode) {
        compressed = platform::MappedArea(static_cast<std::size_t>(*length));
        if (!compressed.ok()) return fatal(notEnoughMemory);
        if (!platform::readExactly(source.file, compressed.data(), *length))
            return fatal(cannotReadSource);
    }

    const std::string outputName = commandLine.destination.value_or(
        defaultOutputName(commandLine.source, settings.decodeMode));
    if (platform::isSameFile(source.file, outputName)) return fatal(sameFile);
    // The result keeps the source's permissions and times, so private data stays private.
    const std::optional<platform::SourceAttributes> sourceAttributes =
        platform::attributesOf(source.file);
    if (!sourceAttributes) return fatal(cannotReadSource);
    platform::OutputFile destination;
    if (destination.open(outputName, &*sourceAttributes) != 0) return fatal(cannotCreateOutput);

    if (settings.verbose) console.print(informationLines(commandLine, outputName));

    zem::ZemRun run;
    const zem::Settings runSettings{settings.levelLimit, settings.blockBudget, settings.sseDepth};
    if (settings.verbose) console.print(passStartLine(settings.decodeMode));

    const std::uint32_t startTick = platform::tickMilliseconds();
    std::optional<std::uint32_t> endTick; // read as soon as the last byte is coded
    ProgressPacer pacer(startTick);
    zem::PassHooks hooks;
    hooks.progressStep = [&](std::uint32_t position) {
        if (!pacer.due(position, platform::tickMilliseconds)) return;
        const zem::RunFigures figures = run.figures();
        console.progress(
            progressLine(position, figures.textLength, figures.codedPosition, figures.pagesInUse));
    };
    hooks.passEnd = [&] { endTick = platform::tickMilliseconds(); };

    std::vector<std::uint8_t> coded; // compressing: the whole compressed file
    zem::RunStatus status;
    if (settings.decodeMode) {
        status = run.decode(std::span<const std::uint8_t>(compressed.data(), *length), runSettings,
                            hooks);
    } else {
        status = run.encodeStream(source.file, *length, runSettings, coded, hooks);
    }
    if (!endTick) endTick = platform::tickMilliseconds();
    if (status != zem::RunStatus::ok) {
        console.failure(messageFor(status));
        return exitFailure;
    }

    if (destination.write(settings.decodeMode ? run.text() : coded) != 0 ||
        destination.finish() != 0 || destination.commit() != 0) {
        console.failure(cannotWriteOutput);
        return exitFailure;
    }

    // Compressing, the position of the compressed stream is its whole length;
    // decompressing, it is what the decoder consumed.
    const zem::RunFigures figures = run.figures();
    const std::uint64_t codedPosition = settings.decodeMode ? figures.codedPosition : coded.size();
    console.progress(
        progressLine(figures.textLength, figures.textLength, codedPosition, figures.pagesInUse));
    console.print("\n");
    if (settings.verbose) {
        console.print(reportLines(*endTick - startTick, run.freeNodeBytes(), figures.pagesInUse,
                                  codedPosition));
    }
    return exitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    platform::removeOutputsOnInterrupt();
    const std::vector<std::string> args(argv + 1, argv + argc);
    Console console;
    const ParseResult parsed = parseCommandLine(args);
    switch (parsed.outcome) {
    case ParseOutcome::help:
        console.print(parsed.message);
        return exitSuccess;
    case ParseOutcome::failure:
        console.fatal(parsed.message, parsed.bannerFirst);
        return exitFailure;
    case ParseOutcome::run:
        break;
    }
    return runZem(parsed.commandLine, console);
}
