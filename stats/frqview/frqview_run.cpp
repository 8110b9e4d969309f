// The driver reads and checks the whole matrix and draws the whole picture
// before it creates the output, which goes through the kit's output file: a
// run that fails or is interrupted leaves no picture, half or whole, and an
// earlier picture of the same name as it was.
#include "stats/frqview/frqview_run.h"

#include "kit_version.h"
#include "platform/output_file.h"
#include "stats/frqview/heat_map.h"
#include "stats/frqview/png_writer.h"
#include "stats/matrix/count_matrix.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace frqview {
namespace {

constexpr const char* usageLine =
    "usage: frqview [--full] [--order ORDERFILE] FILE.frq [OUT.png]\n";

int fail(std::FILE* errors, const std::string& file, const std::string& reason) {
    std::fprintf(errors, "frqview: %s: %s\n", file.c_str(), reason.c_str());
    return 1;
}

int fail(std::FILE* errors, const std::string& file, const stats::Fault& fault) {
    return fail(errors, file, stats::describe(fault));
}

// The base name, as zem names its outputs: the part after the last '/'.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads an order file (colrank.ord) that relabels the rows and columns of
// `matrix`: exactly one entry per column, each column index once. Returns the
// exit status of a failure, or 0 with `labels` filled.
int readOrder(const std::string& name, const stats::CountMatrix& matrix,
              std::vector<std::uint32_t>& labels, std::FILE* errors) {
    std::vector<std::uint8_t> bytes;
    if (stats::Fault fault = stats::readWholeFile(name.c_str(), bytes))
        return fail(errors, name, fault);
    const std::uint64_t needed = std::uint64_t{4} * matrix.columns;
    if (bytes.size() != needed)
        return fail(errors, name,
                    "holds " + std::to_string(bytes.size()) + " bytes, but an order of " +
                        std::to_string(matrix.columns) + " columns has " + std::to_string(needed));
    std::vector<bool> seen(matrix.columns);
    labels.resize(matrix.columns);
    for (std::uint32_t k = 0; k < matrix.columns; ++k) {
        const std::uint8_t* p = bytes.data() + 4 * std::size_t{k};
        const std::uint32_t index = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                    std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        if (index >= matrix.columns || seen[index])
            return fail(errors, name,
                        "entry " + std::to_string(k) + " is " + std::to_string(index) +
                            ", but an order holds each of 0 to " +
                            std::to_string(matrix.columns - 1) + " once");
        seen[index] = true;
        labels[k] = index;
    }
    return 0;
}

int writePicture(const Picture& picture, const std::string& outputName, std::FILE* errors) {
    using stats::FaultKind;
    using stats::systemFault;
    platform::OutputFile out;
    if (int error = out.open(outputName))
        return fail(errors, outputName, systemFault(FaultKind::cannotCreate, error));
    if (int error = writePng(out.stream(), picture))
        return fail(errors, outputName, systemFault(FaultKind::cannotWrite, error));
    if (int error = out.finish())
        return fail(errors, outputName, systemFault(FaultKind::cannotWrite, error));
    if (int error = out.commit())
        return fail(errors, outputName, systemFault(FaultKind::cannotReplace, error));
    return 0;
}

} // namespace

std::string defaultPictureName(const std::string& input) {
    std::string name = baseName(input);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + ".png";
}

int runFrqview(int argc, const char* const* argv, std::FILE* output, std::FILE* errors) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("frqview " ZEMKIT_VERSION "\n", output);
        return 0;
    }
    std::vector<std::string> names(argv + 1, argv + argc);
    DrawOptions options;
    std::string orderName;
    // The options come before the names, in any order, each at most once.
    while (!names.empty()) {
        if (names[0] == "--full" && !options.full) {
            options.full = true;
            names.erase(names.begin());
        } else if (names[0] == "--order" && orderName.empty() && names.size() >= 2) {
            orderName = names[1];
            names.erase(names.begin(), names.begin() + 2);
        } else {
            break;
        }
    }
    // An option not known, or given twice, is refused rather than read as a file.
    if (!names.empty() && names[0].starts_with("--")) names.clear();
    // A third name is what a shell glob gives (frqview *.frq); the second
    // matrix would be overwritten by the picture of the first.
    if (names.empty() || names.size() > 2) {
        std::fputs(usageLine, errors);
        return 1;
    }
    const std::string& inputName = names[0];
    const std::string outputName = names.size() == 2 ? names[1] : defaultPictureName(inputName);
    try {
        std::vector<std::uint8_t> file;
        if (stats::Fault fault = stats::readWholeFile(inputName.c_str(), file))
            return fail(errors, inputName, fault);
        stats::ParsedMatrix parsed = stats::parseCountMatrix(file);
        if (parsed.fault) return fail(errors, inputName, parsed.fault);
        file = {};
        const stats::CountMatrix& matrix = parsed.matrix;
        if (matrix.rows > largestSide || matrix.columns > largestSide)
            return fail(errors, inputName,
                        "too large to draw (" + std::to_string(matrix.columns) + " columns x " +
                            std::to_string(matrix.rows) + " rows, at most " +
                            std::to_string(largestSide) + " of each)");
        if (!orderName.empty()) {
            if (matrix.rows != matrix.columns)
                return fail(
                    errors, inputName,
                    stats::Fault{stats::FaultKind::notSquare, 0, matrix.columns, matrix.rows, 0});
            if (int status = readOrder(orderName, matrix, options.labels, errors)) return status;
        }
        std::error_code ignored;
        if (std::filesystem::equivalent(inputName, outputName, ignored))
            return fail(errors, outputName, "is the input itself; name another picture");
        options.fileName = baseName(inputName);
        options.orderName = baseName(orderName);
        return writePicture(drawHeatMap(matrix, options), outputName, errors);
    } catch (const std::bad_alloc&) {
        return fail(errors, inputName, stats::Fault{stats::FaultKind::outOfMemory});
    }
}

} // namespace frqview
