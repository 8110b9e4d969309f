// frqview: the font, the colour scale and the layout in memory, and the program
// end to end, its pictures read back through libpng; inputs it must refuse
// leave the folder as they found it.
#include "stats/frqview/bitmap_font.h"
#include "stats/frqview/frqview_run.h"
#include "stats/frqview/heat_map.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <csignal>
#include <map>
#include <set>

using namespace testsupport;
using namespace statstest;

namespace {

struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    frqview::Colour at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

Decoded decodePng(const fs::path& path) {
    Decoded decoded;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return decoded;
    image.format = PNG_FORMAT_RGB;
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return decoded;
    }
    decoded.ok = true;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    return decoded;
}

int brightness(frqview::Colour c) {
    return 299 * c.red + 587 * c.green + 114 * c.blue;
}

// Three columns by two rows, so a picture with rows and columns swapped differs.
const stats::CountMatrix sample{3, 2, {0, 1, 1000, 30, 0, 7}};

} // namespace

TEST(FrqviewFont, EveryPrintableCharacterHasItsOwnGlyph) {
    std::set<frqview::Glyph> seen;
    for (char c = 0x20; c < 0x7F; ++c) {
        const frqview::Glyph& glyph = frqview::glyphOf(c);
        EXPECT_TRUE(seen.insert(glyph).second) << "'" << c << "' looks like another character";
        const bool blank = glyph == frqview::Glyph{};
        EXPECT_EQ(blank, c == ' ') << "'" << c << "'";
    }
    // Anything else is drawn as a box that no printable character looks like.
    EXPECT_EQ(seen.count(frqview::glyphOf('\x01')), 0u);
    EXPECT_EQ(frqview::glyphOf('\x01'), frqview::glyphOf('\x7F'));
}

TEST(FrqviewColour, ALargerCountIsAlwaysBrighter) {
    const std::uint32_t counts[] = {0, 1, 2, 10, 100, 500, 1000};
    for (std::size_t i = 1; i < std::size(counts); ++i)
        EXPECT_LT(brightness(frqview::cellColour(counts[i - 1], 1000)),
                  brightness(frqview::cellColour(counts[i], 1000)))
            << counts[i];
    // Black is kept for empty cells: a single pair is already visible.
    EXPECT_EQ(frqview::cellColour(0, 5), (frqview::Colour{0, 0, 0}));
    EXPECT_NE(frqview::cellColour(1, 1u << 31), frqview::cellColour(0, 1u << 31));
    EXPECT_EQ(frqview::cellColour(1, 1), frqview::cellColour(1000, 1000));
}

TEST(FrqviewPicture, AnOrderChangesTheLabelsButNotTheCells) {
    const stats::CountMatrix square{3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}};
    const frqview::Layout layout = frqview::layoutFor(square);
    const frqview::Picture plain = frqview::drawHeatMap(square, "m.frq");
    const frqview::Picture ordered = frqview::drawHeatMap(square, "m.frq", {2, 0, 1});
    EXPECT_NE(plain.rgb, ordered.rgb);
    for (int y = 0; y < 3 * layout.cellSize; ++y)
        for (int x = 0; x < 3 * layout.cellSize; ++x)
            ASSERT_EQ(plain.at(layout.matrixLeft + x, layout.matrixTop + y),
                      ordered.at(layout.matrixLeft + x, layout.matrixTop + y));
}

TEST(FrqviewProgram, NamesThePictureAfterTheInputInTheCurrentFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"bigrum.frq", "bigrum.png"}, {"dir/sub/colrank.frq", "colrank.png"},
        {"counts", "counts.png"},     {"a.b.frq", "a.b.png"},
        {"dir.x/name", "name.png"},
    };
    for (const auto& [input, picture] : cases)
        EXPECT_EQ(frqview::defaultPictureName(input), picture) << input;
}

TEST(FrqviewProgram, DrawsEveryCellInItsPlaceAndColour) {
    TempDir dir;
    fs::create_directory(dir / "in");
    writeFile(dir / "in" / "m.frq", matrixFileBytes(sample));
    RunResult run = runProgram(program("frqview"), {"in/m.frq"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");

    const Decoded png = decodePng(dir / "m.png");
    ASSERT_TRUE(png.ok);
    const frqview::Layout layout = frqview::layoutFor(sample);
    EXPECT_EQ(png.width, layout.width);
    EXPECT_EQ(png.height, layout.height);
    const int half = layout.cellSize / 2;
    auto cell = [&](int row, int column) {
        return png.at(layout.matrixLeft + column * layout.cellSize + half,
                      layout.matrixTop + row * layout.cellSize + half);
    };
    for (std::uint32_t r = 0; r < sample.rows; ++r)
        for (std::uint32_t c = 0; c < sample.columns; ++c)
            EXPECT_EQ(cell(r, c), frqview::cellColour(sample.at(r, c), 1000)) << r << ", " << c;
    EXPECT_GT(brightness(cell(0, 2)), brightness(cell(0, 1)));
    EXPECT_GT(brightness(cell(0, 1)), brightness(cell(0, 0)));
    EXPECT_EQ(png.at(png.width - 1, 0), (frqview::Colour{255, 255, 255}));
}

TEST(FrqviewProgram, DrawsAMatrixInTheOrderOfAnOrderFile) {
    TempDir dir;
    writeFile(dir / "colrank.frq", matrixFileBytes(3, 3, {9, 0, 0, 0, 4, 0, 1, 0, 0}));
    writeFile(dir / "colrank.ord", orderFileBytes({2, 0, 1}));
    RunResult run = runProgram(program("frqview"),
                               {"--order", "colrank.ord", "colrank.frq", "x.png"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const Decoded png = decodePng(dir / "x.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, frqview::layoutFor(stats::CountMatrix{3, 3, {}}).width);
}

TEST(FrqviewProgram, RefusesWithOneLineAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::vector<std::uint8_t>> files;
        std::string errors;
    };
    const std::string usage = "usage: frqview [--order ORDERFILE] FILE.frq [OUT.png]\n";
    const auto square = matrixFileBytes(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<std::uint8_t> tooWide = matrixFileBytes(4097, 1, std::vector<std::uint32_t>(4097));
    const Case cases[] = {
        {"no argument", {}, {}, usage},
        {"three names", {"m.frq", "out.png", "more.frq"}, {{"m.frq", square}}, usage},
        {"an order without a matrix", {"--order", "o.ord"}, {}, usage},
        {"missing file",
         {"absent.frq", "out.png"},
         {},
         "frqview: absent.frq: cannot open: No such file or directory\n"},
        {"damaged header",
         {"m.frq", "out.png"},
         {{"m.frq", {0, 1, 0, 0, 0}}},
         "frqview: m.frq: shorter than the 8-byte matrix header (5 bytes)\n"},
        {"counts too short",
         {"m.frq", "out.png"},
         {{"m.frq", matrixFileBytes(2, 2, {1, 2, 3})}},
         "frqview: m.frq: shorter than its header requires (2 columns x 2 rows need 24 bytes, "
         "the file has 20)\n"},
        {"too large",
         {"m.frq", "out.png"},
         {{"m.frq", tooWide}},
         "frqview: m.frq: too large to draw (4097 columns x 1 rows, at most 4096 of each)\n"},
        {"order of another length",
         {"--order", "o.ord", "m.frq", "out.png"},
         {{"m.frq", square}, {"o.ord", orderFileBytes({1, 0})}},
         "frqview: o.ord: holds 8 bytes, but an order of 3 columns has 12\n"},
        {"order repeats a column",
         {"--order", "o.ord", "m.frq", "out.png"},
         {{"m.frq", square}, {"o.ord", orderFileBytes({0, 1, 1})}},
         "frqview: o.ord: entry 2 is 1, but an order holds each of 0 to 2 once\n"},
        {"order beyond the columns",
         {"--order", "o.ord", "m.frq", "out.png"},
         {{"m.frq", square}, {"o.ord", orderFileBytes({3, 1, 0})}},
         "frqview: o.ord: entry 0 is 3, but an order holds each of 0 to 2 once\n"},
        {"order of a matrix that is not square",
         {"--order", "o.ord", "m.frq", "out.png"},
         {{"m.frq", matrixFileBytes(3, 2, {1, 2, 3, 4, 5, 6})},
          {"o.ord", orderFileBytes({0, 1, 2})}},
         "frqview: m.frq: rows differ from columns (3 columns, 2 rows), but one ranking orders "
         "both\n"},
        {"picture over its input",
         {"m.frq", "./m.frq"},
         {{"m.frq", square}},
         "frqview: ./m.frq: is the input itself; name another picture\n"},
        {"picture in a missing folder",
         {"m.frq", "no-folder/out.png"},
         {{"m.frq", square}},
         "frqview: no-folder/out.png: cannot create a temporary file beside it: No such file or "
         "directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const auto& [name, bytes] : c.files) writeFile(dir / name, bytes);
        writeFile(dir / "out.png", std::string("earlier picture"));
        const std::vector<std::string> before = folderEntries(dir.path());
        RunResult run = runProgram(program("frqview"), c.args, dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(folderEntries(dir.path()), before);
        EXPECT_EQ(readFile(dir / "out.png"), bytesOf("earlier picture"));
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(readFile(dir / name), bytes) << name;
    }
}

TEST(FrqviewProgram, AFailedWriteIsReportedAndLeavesNoPicture) {
    // Counts of every size make a picture that deflate cannot squeeze below
    // the limit, so libpng itself meets the failed write, not only the flush.
    std::vector<std::uint32_t> counts(256 * 256);
    std::uint32_t state = 12345;
    for (std::uint32_t& count : counts) count = (state = state * 1664525u + 1013904223u) >> 12;
    TempDir dir;
    writeFile(dir / "m.frq", matrixFileBytes(256, 256, counts));
    // The child inherits a file size limit far below the picture and ignores
    // the signal, so its write fails with EFBIG.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunResult run = runProgram(program("frqview"), {"m.frq"}, dir.path());
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "frqview: m.png: cannot write: File too large\n");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.frq"});
}
