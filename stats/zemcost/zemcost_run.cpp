// The zemcost program: reads the file (and the second one, or costs it under
// the second settings), asks the library for the costs, and writes the three
// results through the kit's output files, put in place once all three are complete.
#include "stats/zemcost/zemcost_run.h"

#include "kit_version.h"
#include "platform/file_reading.h"
#include "platform/output_file.h"
#include "stats/frqview/png_writer.h"
#include "stats/zemcost/cost_map.h"
#include "stats/zemcost/cost_picture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zemcost {
namespace {

// Printed to `errors` when there is no FILE, more than FILE and PREFIX, or both a second setting
// and a second file, since one picture compares only one pair.
constexpr const char* usageLine =
    "usage: zemcost [zem options] FILE [PREFIX] [--vs=OPTIONS | --vs-file=FILE2] [--region=N]\n";

// Thrown by any failing step; runZemcost catches it, prints "zemcost: " and `what`, and returns 1.
struct Failure {
    std::string what;
};

// Puts a comma before each digit that has a multiple of three digits after it: 1234567 has 7
// digits, so commas go before index 1 (6 after) and index 4 (3 after), giving "1,234,567"; 999
// stays "999".
std::string withCommas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Bits per byte to three decimals; zero bytes gives "0.000" instead of dividing by zero.
std::string rate(double bits, std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", bytes ? bits / double(bytes) : 0.0);
    return text;
}

// Used as the default PREFIX, so the outputs land in the current folder, not beside FILE.
std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The map of `path` under `settings`, or a failure naming why.
CostMap mapOf(const std::string& path, const CostSettings& settings) {
    const std::optional<std::vector<std::uint8_t>> bytes = platform::readWholeFile(path.c_str());
    if (!bytes) throw Failure{path + ": cannot read the file"};
    CostMap map;
    if (const zem_status s = costMapOf(*bytes, settings, map); s != ZEM_OK)
        throw Failure{path + ": " + zem_status_text(s)};
    return map;
}

// Opens, writes and finishes, in that order, turning each nonzero error code into its strerror
// text; the commit is left to run so that no output is put in place before all three are done.
void writeOutput(platform::OutputFile& out, const std::string& name,
                 std::span<const std::uint8_t> bytes) {
    if (int e = out.open(name); e != 0) throw Failure{name + ": " + std::strerror(e)};
    if (int e = out.write(bytes); e != 0) throw Failure{name + ": " + std::strerror(e)};
    if (int e = out.finish(); e != 0) throw Failure{name + ": " + std::strerror(e)};
}

int run(const std::vector<std::string>& args, std::FILE* output, std::FILE* errors) {
    if (args.size() == 1 && args[0] == "--version") {
        std::fprintf(output, "zemcost %s\n", ZEMKIT_VERSION);
        return 0;
    }
    CostSettings settings;
    std::optional<CostSettings> against;
    std::string againstFile;
    std::uint64_t regionBytes = 0;
    std::vector<std::string> names, options;
    // An argument counts as a zem option only before the first name, if it is longer than one
    // character, starts with '-' or '/', and has no later '/': "-o6" is an option, "/data/x" and a
    // lone "-" are names.
    for (const std::string& arg : args) {
        if (arg.starts_with("--vs=")) {
            std::istringstream words(arg.substr(5));
            // Splits the value at whitespace, so "--vs=-o4 -m16" gives two options.
            std::vector<std::string> list{std::istream_iterator<std::string>(words), {}};
            CostSettings second;
            // parseSettings returns the offending option when it fails and nothing on success, so
            // a value here means failure.
            if (parseSettings(list, second))
                throw Failure{"--vs: not zem options: " + arg.substr(5)};
            against = second;
        } else if (arg.starts_with("--vs-file=")) {
            againstFile = arg.substr(10);
        } else if (arg.starts_with("--region=")) {
            const std::string n = arg.substr(9);
            // At most 12 digits keeps stoull far from overflow; zero is refused because a region
            // must hold bytes.
            if (n.empty() || n.size() > 12 || n.find_first_not_of("0123456789") != n.npos ||
                std::stoull(n) == 0)
                throw Failure{"--region: a number of bytes above 0"};
            regionBytes = std::stoull(n);
        } else if (names.empty() && arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') &&
                   arg.find('/', 1) == std::string::npos) {
            options.push_back(arg);
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty() || names.size() > 2 || (against && !againstFile.empty())) {
        std::fputs(usageLine, errors);
        return 1;
    }
    if (const std::optional<std::string> bad = parseSettings(options, settings))
        throw Failure{"not a zem option, or out of range: " + *bad};
    const std::string& file = names[0];
    const std::string prefix = names.size() > 1 ? names[1] : baseName(file);

    const CostMap first = mapOf(file, settings);
    std::optional<CostMap> second;
    // With --vs the same file is costed twice and the captions name the settings; with --vs-file
    // two files share the settings and the captions name the files.
    std::string firstCaption = "A: " + settings.text(), secondCaption;
    if (against) {
        second = mapOf(file, *against);
        secondCaption = "B: " + against->text();
    } else if (!againstFile.empty()) {
        second = mapOf(againstFile, settings);
        firstCaption = "A: " + baseName(file);
        secondCaption = "B: " + baseName(againstFile);
    }

    // Without --region, the region size is derived from the first map's length alone.
    if (regionBytes == 0) regionBytes = defaultRegionBytes(first.costs.size());
    const std::vector<Region> regions = regionsOf(first.costs, regionBytes);
    const std::vector<Region> otherRegions =
        second ? regionsOf(second->costs, regionBytes) : std::vector<Region>{};
    const std::string csv = csvOf(regions, otherRegions);

    const std::uint64_t length = first.costs.size();
    std::vector<std::string> title{baseName(file) + ": " + withCommas(length) + " bytes, zem " +
                                       settings.text(),
                                   rate(first.totalBits(), length) + " bits per byte, " +
                                       withCommas(first.compressedSize) + " bytes compressed"};
    std::vector<Panel> panels{
        {firstCaption + ", " + rate(first.totalBits(), length) + " b/B", first.costs, false}};
    // Declared here because a Panel holds only a span of costs: this vector, like `first` and
    // `second`, must outlive `panels` and the drawing.
    std::vector<float> difference;
    if (second) {
        const std::uint64_t otherLength = second->costs.size();
        if (!againstFile.empty())
            title[0] += "; B: " + baseName(againstFile) + ", " + withCommas(otherLength) + " bytes";
        else
            title[0] += "; B: zem " + against->text();
        title[1] += "; B: " + rate(second->totalBits(), otherLength) + " bits per byte, " +
                    withCommas(second->compressedSize) + " bytes";
        panels.push_back({secondCaption + ", " + rate(second->totalBits(), otherLength) + " b/B",
                          second->costs, false});
        // Byte for byte where both have bytes.
        difference.resize(std::min(first.costs.size(), second->costs.size()));
        for (std::size_t i = 0; i < difference.size(); ++i)
            difference[i] = first.costs[i] - second->costs[i];
        panels.push_back({"A - B", difference, true});
    }
    const frqview::Picture picture = drawCostPicture(title, panels);

    platform::OutputFile costsOut, csvOut, pngOut;
    writeOutput(costsOut, prefix + ".costs", rawCosts(first.costs));
    writeOutput(csvOut, prefix + ".csv",
                {reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()});
    const std::string pngName = prefix + ".png";
    // The PNG goes through the open stream instead of writeOutput because writePng writes to the
    // stream itself.
    if (int e = pngOut.open(pngName); e != 0) throw Failure{pngName + ": " + std::strerror(e)};
    if (int e = frqview::writePng(pngOut.stream(), picture); e != 0)
        throw Failure{pngName + ": " + std::strerror(e)};
    if (int e = pngOut.finish(); e != 0) throw Failure{pngName + ": " + std::strerror(e)};
    // Commits happen in the order costs, csv, png, only after all three outputs have been finished
    // without error.
    for (platform::OutputFile* out : {&costsOut, &csvOut, &pngOut})
        if (int e = out->commit(); e != 0)
            throw Failure{out->destination() + ": " + std::strerror(e)};
    std::fprintf(output, "%s: %s bytes, %s bits per byte; wrote %s.costs, %s.csv, %s.png\n",
                 file.c_str(), withCommas(length).c_str(), rate(first.totalBits(), length).c_str(),
                 prefix.c_str(), prefix.c_str(), prefix.c_str());
    return 0;
}

} // namespace

int runZemcost(int argc, const char* const* argv, std::FILE* output, std::FILE* errors) {
    // Drops argv[0], so `args` holds only the user's arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args, output, errors);
    } catch (const Failure& f) {
        std::fprintf(errors, "zemcost: %s\n", f.what.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(errors, "zemcost: not enough memory\n");
    }
    // Reached only after one of the two handlers has printed its message.
    return 1;
}

} // namespace zemcost
