// The driver reads the input completely before it creates any output, and the
// output is staged under a temporary name, so a failed run leaves the current
// directory as it found it.
#include "stats/bigrum/bigrum_run.h"

#include "stats/bigrum/bigram_counter.h"
#include "stats/matrix/staged_file.h"

#include <cerrno>
#include <string>

namespace bigrum {
namespace {

constexpr const char* outputName = "bigrum.frq";

int fail(std::FILE* errors, const std::string& file, const stats::Fault& fault) {
    std::fprintf(errors, "bigrum: %s: %s\n", file.c_str(), stats::describe(fault).c_str());
    return 1;
}

} // namespace

int runBigrum(int argc, const char* const* argv, std::FILE* errors) {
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

    stats::StagedFile out;
    if ((fault = out.open(outputName))) return fail(errors, outputName, fault);
    if ((fault = stats::writeCountMatrix(out.stream(), counter.matrix)))
        return fail(errors, outputName, fault);
    if ((fault = out.finish())) return fail(errors, outputName, fault);
    if ((fault = out.commit())) return fail(errors, outputName, fault);
    return 0;
}

} // namespace bigrum
