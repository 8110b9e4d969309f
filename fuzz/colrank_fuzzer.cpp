// Runs colrank's whole computation on arbitrary bytes taken as a count-matrix
// file: a result or a named fault, never a crash. A matrix without rows may
// announce billions of columns, which is valid but makes an order of that many
// entries; such inputs are skipped so that one input stays fast.
#include "stats/colrank/column_ranking.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= 8) {
        std::uint32_t columns, rows;
        std::memcpy(&columns, data, 4);
        std::memcpy(&rows, data + 4, 4);
        if (rows == 0 && columns > 65536) return 0;
    }
    const colrank::RankedMatrix result = colrank::rankMatrixFile({data, size});
    if (!result.fault && result.order.size() != result.permuted.columns &&
        result.permuted.rows != 0) {
        __builtin_trap(); // a ranked square matrix orders every column
    }
    return 0;
}
