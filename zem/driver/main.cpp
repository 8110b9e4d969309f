// zem's entry point: reads the command line, opens the two ends, runs one
// compression or decompression through the run core and prints what the user
// sees. Every failure ends with exit status 1 and its message on standard
// output, or on standard error when standard output carries the data. A result
// written to a file goes through the kit's output file: a failed or
// interrupted run creates nothing and leaves an existing destination as it was.
//
// Two kinds of compressed file: the framed file, the default, whose frames
// carry checksums and whose blocks start fresh models where one model stops
// paying; and the bare one-stream file, asked for with --one-stream. Decompressing
// tells them apart by their first four bytes.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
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
#include "zem/run/file_run.h"
#include "zem/run/framed_run.h"
#include "zem/run/zem_run.h"

namespace {

using namespace zem::cli;

constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;

// The block of a source of unknown length (a pipe): it is held in memory
// twice while it is coded (as read, and as the model's text).
constexpr std::uint32_t pipeBlockMegabytes = 64;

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

std::string_view messageFor(zem::framed::FramedStatus status) {
    using zem::framed::FramedStatus;
    switch (status) {
    case FramedStatus::notEnoughMemory:
        return notEnoughMemory;
    case FramedStatus::blockRefused:
        return blockRefused;
    case FramedStatus::damaged:
        return damaged;
    case FramedStatus::readFailed:
        return cannotReadSource;
    case FramedStatus::writeFailed:
        return cannotWriteOutput;
    case FramedStatus::overOutputLimit: // no output limit on the command line
    case FramedStatus::overMemoryLimit: // told with its figures instead
    case FramedStatus::ok:
        break;
    }
    return {};
}

// The source: a named file, or standard input for "-".
struct Source {
    std::FILE* file = nullptr;
    bool standardInput = false;
    ~Source() {
        if (file && !standardInput) std::fclose(file);
    }

    std::uint64_t taken = 0; // bytes read through bytes()

    zem::framed::ByteSource bytes() {
        zem::framed::ByteSource source;
        source.read = [this](std::uint8_t* dest, std::size_t n) {
            const std::size_t got = std::fread(dest, 1, n, file);
            taken += got;
            return got;
        };
        source.failed = [f = file] { return std::ferror(f) != 0; };
        return source;
    }
};

// Where the result goes: a file through the output idiom, or standard output.
class Destination {
  public:
    explicit Destination(bool standardOutput) : standardOutput_(standardOutput) {}

    // Opens the file's temporary; 0 or an errno value. Standard output needs no opening.
    int open(const std::string& name, const platform::SourceAttributes* attributes) {
        return standardOutput_ ? 0 : file_.open(name, attributes);
    }
    bool write(std::span<const std::uint8_t> bytes) {
        if (!standardOutput_) return file_.write(bytes) == 0;
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    }
    // Makes the result final: synced and renamed into place, or flushed.
    bool complete() {
        if (standardOutput_) return std::fflush(stdout) == 0 && !std::ferror(stdout);
        return file_.finish() == 0 && file_.commit() == 0;
    }
    zem::framed::ByteSink sink() {
        return [this](std::span<const std::uint8_t> bytes) { return write(bytes); };
    }

  private:
    bool standardOutput_;
    platform::OutputFile file_; // unused for standard output
};

// Everything after the source and destination are open: one run and its lines.
struct Run {
    const CommandLine& commandLine;
    Console& console;
    Source& source;
    Destination& destination;

    const RunSettings& settings() const { return commandLine.settings; }

    unsigned threads() const {
        if (settings().threads > 0) return unsigned(settings().threads);
        if (settings().threads == 0) return std::max(1u, std::thread::hardware_concurrency());
        return 1;
    }
    // Asked for with /b; otherwise, for a source of known length, sized so that
    // every thread gets a block.
    std::uint32_t blockBytes(std::optional<std::uint64_t> length) const {
        if (settings().blockMegabytes > 0) return std::uint32_t(settings().blockMegabytes) << 20;
        if (length) return zem::framed::blockBytesFor(*length, threads());
        return pipeBlockMegabytes << 20;
    }
    zem::Settings modelSettings() const {
        return {settings().levelLimit, settings().blockBudget, settings().sseDepth};
    }

    int fail(std::string_view message) {
        console.failure(message);
        return exitFailure;
    }

    // The closing progress line and the report, the same for both kinds of file.
    int finish(std::uint32_t elapsedMs, std::uint64_t textLength, std::uint64_t codedPosition,
               std::uint32_t pagesInUse, std::uint32_t freeNodeBytes) {
        if (!destination.complete()) return fail(cannotWriteOutput);
        console.progress(progressLine(textLength, textLength, codedPosition, pagesInUse));
        console.print("\n");
        if (settings().verbose)
            console.print(reportLines(elapsedMs, freeNodeBytes, pagesInUse, codedPosition));
        return exitSuccess;
    }

    // One-stream compression of a file or of standard input.
    int oneStream(std::optional<std::uint64_t> length) {
        zem::ZemRun run;
        const std::uint32_t startTick = platform::tickMilliseconds();
        std::optional<std::uint32_t> endTick; // read as soon as the last byte is coded
        ProgressPacer pacer(startTick);
        zem::PassHooks hooks;
        hooks.progressStep = [&](std::uint32_t position) {
            if (!pacer.due(position, platform::tickMilliseconds)) return;
            const zem::RunFigures figures = run.figures();
            console.progress(progressLine(position, figures.textLength, figures.codedPosition,
                                          figures.pagesInUse));
        };
        hooks.passEnd = [&] { endTick = platform::tickMilliseconds(); };

        std::vector<std::uint8_t> coded; // the whole compressed file
        zem::RunStatus status;
        if (length) {
            status = run.encodeStream(source.file, *length, modelSettings(), coded, hooks);
        } else {
            // A one-stream file starts with its length, so a pipe is read whole first.
            std::vector<std::uint8_t> input;
            if (!zem::framed::readToEnd(source.bytes(), input)) return fail(cannotReadSource);
            status = run.encode(input, modelSettings(), coded, hooks);
        }
        if (!endTick) endTick = platform::tickMilliseconds();
        if (status != zem::RunStatus::ok) return fail(messageFor(status));
        if (!destination.write(coded)) return fail(cannotWriteOutput);
        const zem::RunFigures figures = run.figures();
        return finish(*endTick - startTick, figures.textLength, coded.size(), figures.pagesInUse,
                      run.freeNodeBytes());
    }

    // Framed compression, or decompression of either kind of file: the runs that
    // go block by block through the run core, with its figures for the progress line.
    int blockwise(std::optional<std::uint64_t> length) {
        const std::uint32_t startTick = platform::tickMilliseconds();
        ProgressPacer pacer(startTick);
        zem::framed::FramedFigures figures;
        auto showProgress = [&] {
            if (!pacer.due(0, platform::tickMilliseconds)) return;
            console.progress(progressLine(figures.position, figures.textLength, figures.codedBytes,
                                          figures.pagesInUse));
        };
        zem::framed::FramedStatus status;
        zem::framed::FrameFault fault;
        if (settings().decodeMode) {
            zem::DecodeSettings decodeSettings;
            decodeSettings.threads = threads();
            decodeSettings.memoryLimit = std::uint64_t(settings().memoryLimitMegabytes) << 20;
            status = zem::decodeFile(source.bytes(), destination.sink(), decodeSettings, figures,
                                     fault, showProgress);
        } else {
            zem::framed::FramedSettings framedSettings;
            framedSettings.model = modelSettings();
            framedSettings.blockBytes = blockBytes(length);
            framedSettings.threads = threads();
            status = zem::framed::compressFramed(source.bytes(), destination.sink(), framedSettings,
                                                 figures, showProgress);
        }
        const std::uint32_t elapsed = platform::tickMilliseconds() - startTick;
        // A file that changed length while it was read is not the file that was named.
        if (status == zem::framed::FramedStatus::ok && !settings().decodeMode && length &&
            figures.textLength != *length)
            status = zem::framed::FramedStatus::readFailed;
        if (settings().decodeMode && length && std::feof(source.file) && source.taken < *length)
            status = zem::framed::FramedStatus::readFailed;
        if (status != zem::framed::FramedStatus::ok) {
            if (status == zem::framed::FramedStatus::overMemoryLimit)
                return fail(memoryLimitLine(fault.needBytes, fault.limitBytes));
            const int result = fail(messageFor(status));
            if (status == zem::framed::FramedStatus::damaged && !fault.what.empty()) {
                const std::string where = fault.frame
                                              ? "frame " + std::to_string(fault.frame) + " at byte "
                                              : std::string("at byte ");
                std::fprintf(stderr, "zem: %s%llu: %s\n", where.c_str(),
                             static_cast<unsigned long long>(fault.offset), fault.what.c_str());
            }
            return result;
        }
        return finish(elapsed, figures.textLength, figures.codedBytes, figures.pagesInUse,
                      figures.freeNodeBytes);
    }
};

int runZem(const CommandLine& commandLine, Console& console) {
    const RunSettings& settings = commandLine.settings;
    auto fatal = [&](std::string_view message) {
        console.fatal(message, settings.verbose);
        return exitFailure;
    };

    Source source;
    source.standardInput = commandLine.source == standardStreamName;
    const bool toStandardOutput = settings.toStandardOutput ||
                                  commandLine.destination == standardStreamName ||
                                  (source.standardInput && !commandLine.destination);
    if (toStandardOutput) {
        // The data owns standard output; everything said goes beside it.
        console.out = stderr;
        if (platform::isTerminal(stdout)) return fatal(terminalOutput);
    }

    source.file = source.standardInput ? stdin : std::fopen(commandLine.source.c_str(), "rb");
    if (!source.file || platform::isDirectory(source.file)) return fatal(cannotOpenSource);
    // No length for a pipe: it is read as it comes.
    const std::optional<std::uint64_t> length =
        source.standardInput ? std::nullopt : platform::fileLength(source.file);

    const bool framedOutput = !settings.decodeMode && writesFramed(settings, length);

    std::string outputName = "-";
    Destination destination(toStandardOutput);
    if (!toStandardOutput) {
        outputName = commandLine.destination.value_or(
            defaultOutputName(commandLine.source, settings.decodeMode));
        if (!source.standardInput && platform::isSameFile(source.file, outputName))
            return fatal(sameFile);
        // The result keeps the source's permissions and times, so private data stays private.
        const std::optional<platform::SourceAttributes> attributes =
            source.standardInput ? std::nullopt : platform::attributesOf(source.file);
        if (!source.standardInput && !attributes) return fatal(cannotReadSource);
        if (destination.open(outputName, attributes ? &*attributes : nullptr) != 0)
            return fatal(cannotCreateOutput);
    }

    Run run{commandLine, console, source, destination};
    if (settings.verbose) {
        console.print(informationLines(commandLine, outputName));
        // The block line is for those who chose blocks or threads, or gave a pipe.
        if (framedOutput && (settings.framingAsked() || !length))
            console.print(
                framedLine((run.blockBytes(length) + (1u << 20) - 1) >> 20, run.threads()));
        console.print(passStartLine(settings.decodeMode));
    }
    if (settings.decodeMode || framedOutput) return run.blockwise(length);
    return run.oneStream(length);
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
    // Memory that cannot be had, or a thread the system refuses, surfaces as an
    // exception from deep inside a run. Caught here, after runZem's objects have
    // unwound (the output's temporary among them, which removes itself), it ends
    // the run like any other failure: one message and exit status 1.
    try {
        return runZem(parsed.commandLine, console);
    } catch (const std::bad_alloc&) {
        console.failure(notEnoughMemory);
    } catch (const std::system_error&) {
        console.failure(notEnoughMemory);
    } catch (const std::exception& e) {
        console.failure(std::string("Unexpected failure: ") + e.what() + "\n");
    }
    return exitFailure;
}
