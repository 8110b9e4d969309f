// The driver checks and ranks the whole input before it creates any output.
// Both results are written under temporary names and renamed only when both
// are complete; should the second rename fail, the first result is removed
// again, so a failed run never leaves an order that does not match the matrix
// beside it.
#include "stats/colrank/colrank_run.h"

#include "stats/colrank/column_ranking.h"
#include "stats/matrix/staged_file.h"

#include <cstdio>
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
    stats::StagedFile order, matrix;
    stats::Fault fault;
    if ((fault = order.open(orderName))) return fail(errors, orderName, fault);
    if ((fault = stats::writeOrder(order.stream(), ranked.order)) || (fault = order.finish()))
        return fail(errors, orderName, fault);
    if ((fault = matrix.open(matrixName))) return fail(errors, matrixName, fault);
    if ((fault = stats::writeCountMatrix(matrix.stream(), ranked.permuted)) ||
        (fault = matrix.finish()))
        return fail(errors, matrixName, fault);
    if ((fault = order.commit())) return fail(errors, orderName, fault);
    if ((fault = matrix.commit())) {
        std::remove(orderName);
        return fail(errors, matrixName, fault);
    }
    return 0;
}

} // namespace

int runColrank(int argc, const char* const* argv, std::FILE* errors) {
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
