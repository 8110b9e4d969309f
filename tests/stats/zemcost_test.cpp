// zemcost end to end and its pieces: the costs it writes are the coder's exact
// costs, its summary adds up to them, its picture is the same bytes every time
// and fits any length, and a failed run leaves nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "stats/zemcost/cost_map.h"
#include "stats/zemcost/cost_picture.h"
#include "tests/support/test_inputs.h"
#include "tests/support/test_support.h"

namespace {

using namespace testsupport;
using Bytes = std::vector<std::uint8_t>;

std::vector<float> floatsOf(const Bytes& raw) {
    std::vector<float> costs(raw.size() / sizeof(float));
    std::memcpy(costs.data(), raw.data(), costs.size() * sizeof(float));
    return costs;
}

// Rows of the CSV as numbers, the header left out.
std::vector<std::vector<double>> csvRows(const Bytes& file) {
    std::istringstream in(std::string(file.begin(), file.end()));
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) row.push_back(std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

// Through the program, the costs of a one-stream file are exact: bytes 1..N-1
// take the coded stream's bits less the flush's 32 to 40, and the summary's
// regions add up to the same total.
TEST(Zemcost, WritesTheCodersCostsAndTheirSummary) {
    TempDir dir;
    writeFile(dir / "notes.txt", testinputs::textLike(50000, 4));
    const struct {
        std::vector<std::string> options;
    } cases[] = {{{"--one-stream"}}, {{"--one-stream", "-o6", "-m16"}}, {{"-o3", "-s0"}}};
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"notes.txt", "out"});
        SCOPED_TRACE(args[0] + (args.size() > 3 ? " " + args[1] : ""));
        const RunResult run = runProgram(program("zemcost"), args, dir.path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
        const std::vector<float> costs = floatsOf(readFile(dir / "out.costs"));
        ASSERT_EQ(costs.size(), 50000u);
        const double total = std::accumulate(costs.begin(), costs.end(), 0.0);

        if (c.options[0] == "--one-stream") {
            std::vector<std::string> zemArgs{"/q"};
            zemArgs.insert(zemArgs.end(), c.options.begin(), c.options.end());
            zemArgs.insert(zemArgs.end(), {"notes.txt", "notes.zem"});
            ASSERT_EQ(runProgram(program("zem"), zemArgs, dir.path()).exitStatus, 0);
            const double streamBits = 8.0 * double(readFile(dir / "notes.zem").size() - 10);
            const double flush = streamBits - (total - costs[0]);
            EXPECT_GE(flush, 32.0 - 1e-3);
            EXPECT_LT(flush, 40.0 + 1e-3);
        }

        double regionBits = 0, regionBytes = 0;
        for (const auto& row : csvRows(readFile(dir / "out.csv"))) {
            EXPECT_EQ(row[0], regionBytes); // regions follow each other
            regionBytes += row[1];
            regionBits += row[2];
        }
        EXPECT_EQ(regionBytes, 50000.0);
        EXPECT_NEAR(regionBits, total, 0.01 * 50000 / 10000); // four decimals a region
        EXPECT_TRUE(fs::exists(dir / "out.png"));
    }
}

// Two settings side by side: the summary holds both and their difference, the
// picture grows a panel for each, and every run makes the same bytes.
TEST(Zemcost, ComparesTwoSettingsTheSameWayEveryTime) {
    TempDir dir;
    writeFile(dir / "notes.txt", testinputs::textLike(20000, 5));
    for (const char* name : {"a", "b"}) {
        const RunResult run =
            runProgram(program("zemcost"), {"-o9", "notes.txt", name, "--vs=-o3 -s0"}, dir.path());
        ASSERT_EQ(run.exitStatus, 0) << run.errors;
    }
    EXPECT_EQ(readFile(dir / "a.png"), readFile(dir / "b.png"));
    EXPECT_EQ(readFile(dir / "a.csv"), readFile(dir / "b.csv"));
    for (const auto& row : csvRows(readFile(dir / "a.csv"))) {
        ASSERT_EQ(row.size(), 7u);
        EXPECT_NEAR(row[6], row[2] - row[4], 2e-4);
    }
    ASSERT_EQ(runProgram(program("zemcost"), {"-o9", "notes.txt", "one"}, dir.path()).exitStatus,
              0);
    EXPECT_GT(readFile(dir / "a.png").size(), readFile(dir / "one.png").size());
}

TEST(Zemcost, AFailedRunWritesNothing) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"no such file", {"missing.txt", "out"}, "missing.txt: cannot read the file"},
        {"an order out of range", {"-o5000", "notes.txt", "out"}, "-o5000"},
        {"second settings that are not options", {"notes.txt", "out", "--vs=fast"}, "--vs"},
        {"two comparisons at once",
         {"notes.txt", "out", "--vs=-o3", "--vs-file=notes.txt"},
         "usage"},
        {"a region of no bytes", {"notes.txt", "out", "--region=0"}, "--region"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "notes.txt", testinputs::textLike(3000, 6));
        const std::vector<std::string> before = folderEntries(dir.path());
        const RunResult run = runProgram(program("zemcost"), c.args, dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// Any length fits: at most 600 rows of 256 cells, each cell as few bytes as
// that allows, and every byte in a cell.
TEST(Zemcost, TheRasterFitsEveryLength) {
    for (std::uint64_t length : {1ull, 256ull, 153600ull, 153601ull, 1ull << 30, 5ull << 32}) {
        SCOPED_TRACE(length);
        const zemcost::Raster r = zemcost::rasterFor(length);
        EXPECT_LE(r.rows, 600u);
        EXPECT_GE(r.rows * r.bytesPerRow(), length);
        if (r.bytesPerCell > 1) EXPECT_GT(length, (r.bytesPerCell - 1) * 256 * 600);
    }
}

// Costlier is brighter; a difference is blue where the first map is cheaper,
// red where it is costlier.
TEST(Zemcost, ColoursReadTheRightWay) {
    auto brightness = [](frqview::Colour c) { return c.red + c.green + c.blue; };
    for (double bits = 0; bits < zemcost::topBits; bits += 0.5)
        EXPECT_LT(brightness(zemcost::costColour(bits)),
                  brightness(zemcost::costColour(bits + 0.5)))
            << bits;
    EXPECT_EQ(zemcost::costColour(20), zemcost::costColour(zemcost::topBits));
    const frqview::Colour cheaper = zemcost::differenceColour(-2),
                          costlier = zemcost::differenceColour(2);
    EXPECT_GT(cheaper.blue, cheaper.red);
    EXPECT_GT(costlier.red, costlier.blue);
}

} // namespace
