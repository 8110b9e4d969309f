// The driver reads the input completely before it creates any output, and the
// output goes through the kit's output file, so a failed or interrupted run
// leaves the current directory as it found it.
#include "stats/bigrum/bigrum_run.h"

#include "kit_version.h"
#include "platform/output_file.h"
#include "stats/bigrum/bigram_counter.h"
#include "stats/matrix/count_matrix.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace bigrum {
namespace {

constexpr const char* outputName = "bigrum.frq";

int fail(std::FILE* errors, const std::string& file, const stats::Fault& fault) {
    std::fprintf(errors, "bigrum: %s: %s\n", file.c_str(), stats::describe(fault).c_str());
    return 1;
}

} // namespace

int runBigrum(int argc, const char* const* argv, std::FILE* output, std::FILE* errors) {
    // Only as the sole argument; with anything after it, it names the input as
    // every first argument does, so no file name is lost to it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("bigrum " ZEMKIT_VERSION "\n", output);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(errors, "usage: bigrum FILE\n");
        return 1;
    }
    const char* inputName = argv[1];

    BigramCounter counter;
    std::FILE* in = std::fopen(inputName, "rb");
    if (!in)
        return fail(errors, inputName, stats::systemFault(stats::FaultKind::cannotOpen, errno));
    stats::Fault fault = countStream(counter, in);
    std::fclose(in);
    if (fault) return fail(errors, inputName, fault);

    using stats::FaultKind;
    platform::OutputFile out;
    if (int error = out.open(outputName))
        return fail(errors, outputName, stats::systemFault(FaultKind::cannotCreate, error));
    if ((fault = stats::writeCountMatrix(out.stream(), counter.matrix)))
        return fail(errors, outputName, fault);
    if (int error = out.finish())
        return fail(errors, outputName, stats::systemFault(FaultKind::cannotWrite, error));
    if (int error = out.commit())
        return fail(errors, outputName, stats::systemFault(FaultKind::cannotReplace, error));
    return 0;
}

} // namespace bigrum
