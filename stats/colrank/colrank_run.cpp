// The driver checks and ranks the whole input before it creates any output.
// Both results go through the kit's output file and replace their names only
// when both are complete, as a pair: should the matrix fail to take its place, the
// earlier order file comes back (or the new one goes when there was none), so a
// failed run never leaves an order that does not match the matrix beside it, and
// never loses the earlier pair.
#include "stats/colrank/colrank_run.h"

#include "kit_version.h"
#include "platform/output_file.h"
#include "stats/colrank/column_ranking.h"
#include "stats/matrix/count_matrix.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace colrank {
namespace {

constexpr const char* orderName = "colrank.ord";
constexpr const char* matrixName = "colrank.frq";

int fail(std::FILE* errors, const std::string& file, const stats::Fault& fault) {
    std::fprintf(errors, "colrank: %s: %s\n", file.c_str(), stats::describe(fault).c_str());
    return 1;
}

int writeResults(const RankedMatrix& ranked, std::FILE* errors) {
    using stats::FaultKind;
    using stats::systemFault;
    platform::OutputFile order, matrix;
    stats::Fault fault;
    if (int error = order.open(orderName))
        return fail(errors, orderName, systemFault(FaultKind::cannotCreate, error));
    if ((fault = stats::writeOrder(order.stream(), ranked.order)))
        return fail(errors, orderName, fault);
    if (int error = order.finish())
        return fail(errors, orderName, systemFault(FaultKind::cannotWrite, error));
    if (int error = matrix.open(matrixName))
        return fail(errors, matrixName, systemFault(FaultKind::cannotCreate, error));
    if ((fault = stats::writeCountMatrix(matrix.stream(), ranked.permuted)))
        return fail(errors, matrixName, fault);
    if (int error = matrix.finish())
        return fail(errors, matrixName, systemFault(FaultKind::cannotWrite, error));
    const platform::OutputFile* refused = nullptr;
    if (int error = platform::commitPair(order, matrix, &refused)) {
        return fail(errors, refused == &order ? orderName : matrixName,
                    systemFault(FaultKind::cannotReplace, error));
    }
    return 0;
}

} // namespace

int runColrank(int argc, const char* const* argv, std::FILE* output, std::FILE* errors) {
    // Only as the sole argument; with anything after it, it names the input as
    // every first argument does, so no file name is lost to it.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("colrank " ZEMKIT_VERSION "\n", output);
        return 0;
    }
    if (argc < 2) {
        std::fprintf(errors, "usage: colrank MATRIXFILE\n");
        return 1;
    }
    const char* inputName = argv[1];
    try {
        std::vector<std::uint8_t> file;
        if (stats::Fault fault = stats::readWholeFile(inputName, file))
            return fail(errors, inputName, fault);
        RankedMatrix ranked = rankMatrixFile(file);
        if (ranked.fault) return fail(errors, inputName, ranked.fault);
        file = {};
        return writeResults(ranked, errors);
    } catch (const std::bad_alloc&) {
        // The containers of the ranking are the only source of exceptions.
        return fail(errors, inputName, {stats::FaultKind::outOfMemory});
    }
}

} // namespace colrank
