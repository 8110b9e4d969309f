// frqview: the font, the colour scale and the layout in memory, and the program
// end to end, its pictures read back through libpng; inputs it must refuse
// leave the folder as they found it. The texts of a picture are read back from
// its pixels glyph by glyph, so a test sees what a reader would.
#include "stats/frqview/bitmap_font.h"
#include "stats/frqview/frqview_run.h"
#include "stats/frqview/heat_map.h"
#include "tests/stats/stats_test_files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <map>
#include <set>

using namespace testsupport;
using namespace statstest;

namespace {

// A PNG read back through libpng, as 8-bit RGB with three bytes per pixel in rows from the top.
// `ok` stays false, and the sizes zero, when decoding fails.
struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    frqview::Colour at(int x, int y) const {
        // The pixel index is (y x width + x) x 3. For example, width 10 and point (2, 1) give byte
        // 36. `rgb.at` throws when a point lies past the end of the buffer.
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
    }
};

// Uses libpng's simplified API: it reads the header, asks for RGB output whatever the file's
// colour type is, sizes the buffer with PNG_IMAGE_SIZE, and then decodes with a row stride of 0,
// which means rows packed one after another.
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
    // `width` and `height` are set only after a full decode, so a failed read reports zero sizes.
    decoded.ok = true;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    return decoded;
}

int brightness(frqview::Colour c) {
    // The 299/587/114 luma weights are scaled by 1000 to stay in integers. White scores 255000 and
    // black 0, and only the ordering of scores is used.
    return 299 * c.red + 587 * c.green + 114 * c.blue;
}

// Three columns by two rows, so a picture with rows and columns swapped differs.
const stats::CountMatrix sample{3, 2, {0, 1, 1000, 30, 0, 7}};

// A 256 x 256 matrix of zeros but for the given cells.
stats::CountMatrix byteMatrix(std::initializer_list<std::array<std::uint32_t, 3>> cells) {
    stats::CountMatrix m{256, 256, std::vector<std::uint32_t>(256 * 256)};
    // Cells are stored row by row, so `row * 256 + column` is a cell's place.
    for (const auto& [row, column, count] : cells) m.counts[row * 256 + column] = count;
    return m;
}

frqview::DrawOptions drawing(std::string fileName, std::vector<std::uint32_t> labels = {},
                             std::string orderName = "", bool full = false) {
    frqview::DrawOptions options;
    options.fileName = std::move(fileName);
    options.labels = std::move(labels);
    options.orderName = std::move(orderName);
    options.full = full;
    return options;
}

bool isInk(frqview::Colour c) {
    // Text is drawn in pure black. The colour test below shows that empty cells are black too, so
    // ink is only searched for in text areas.
    return c == frqview::Colour{0, 0, 0};
}

// Reads `length` glyphs drawn at `textScale` from a picture (a frqview::Picture
// or a decoded PNG). `pixel(along, across)` gives the picture point that lies
// `along` pixels in the reading direction and `across` pixels down the glyph
// from the text's start. A glyph is read only when every pixel of every scaled
// square agrees with one character and its blank column is blank; otherwise
// '?' stands in its place.
template <class Image, class Point>
std::string readGlyphs(const Image& image, Point pixel, std::size_t length) {
    constexpr int s = frqview::textScale;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Each glyph takes `glyphAdvance` columns of scaled squares, so glyph i starts at i x
        // glyphAdvance x textScale pixels.
        const int start = static_cast<int>(i) * frqview::glyphAdvance * s;
        char found = '?';
        // Characters 0x20 to 0x7E are tried in order until one matches. The font test makes each
        // printable glyph distinct, so at most one can match a clean glyph.
        for (char c = 0x20; c < 0x7F && found == '?'; ++c) {
            const frqview::Glyph& glyph = frqview::glyphOf(c);
            bool same = true;
            // The check covers the glyph's columns plus one blank column after them. Without the
            // blank column, two touching glyphs could be misread as one.
            for (int row = 0; row < frqview::glyphHeight && same; ++row)
                for (int column = 0; column <= frqview::glyphWidth && same; ++column) {
                    // Glyph rows are bit masks with the leftmost pixel in bit glyphWidth - 1.
                    const bool set = column < frqview::glyphWidth &&
                                     (glyph[row] >> (frqview::glyphWidth - 1 - column) & 1);
                    // The blank column after the last glyph may touch other ink.
                    if (column == frqview::glyphWidth && i + 1 == length) continue;
                    for (int dy = 0; dy < s && same; ++dy)
                        for (int dx = 0; dx < s && same; ++dx) {
                            // Every pixel of the s x s square must agree. A glyph drawn at the
                            // wrong scale or offset therefore reads as '?'.
                            const auto [x, y] = pixel(start + column * s + dx, row * s + dy);
                            same = isInk(image.at(x, y)) == set;
                        }
                }
            if (same) found = c;
        }
        text += found;
    }
    return text;
}

template <class Image> std::string readAcross(const Image& image, const frqview::Text& at) {
    return readGlyphs(
        image,
        [&](int along, int down) {
            // For text drawn across, `along` moves right and `down` moves down from the text's
            // top-left point.
            return std::pair{at.x + along, at.y + down};
        },
        at.text.size());
}

template <class Image> std::string readUpwards(const Image& image, const frqview::Text& at) {
    return readGlyphs(
        image,
        [&](int along, int down) {
            // For text drawn upwards, reading goes up from `at.y` and the glyph rows move right
            // from `at.x`, so `at` is the text's lower-left start.
            return std::pair{at.x + down, at.y - along};
        },
        at.text.size());
}

// The words (runs of glyphs without a space) in a band of text one glyph high
// whose top is `top`, from x = `from` up to `to`, left to right. A word is
// found by its first inked column, which is one of its first glyph's five, and
// read from each start that this allows until one gives a whole glyph; "?"
// marks ink that reads as no glyph.
template <class Image>
std::vector<std::string> wordsInBand(const Image& image, int top, int from = 0, int to = -1) {
    // A negative `to` means the band runs to the picture's right edge.
    if (to < 0) to = image.width;
    constexpr int s = frqview::textScale;
    constexpr int advance = frqview::glyphAdvance * s;
    auto inkedColumn = [&](int x) {
        // A column counts as inked if any pixel over the full scaled glyph height of the band is
        // black.
        for (int y = top; y < top + frqview::glyphHeight * s; ++y)
            if (isInk(image.at(x, y))) return true;
        return false;
    };
    std::vector<std::string> words;
    for (int x = from; x < to; ++x) {
        if (!inkedColumn(x)) continue;
        std::string word;
        int start = x;
        // The first inked column may lie inside the first glyph, so starts are tried further left
        // one scaled column at a time. The search stops at the first start that reads a word.
        for (int shift = 0; shift < frqview::glyphWidth && word.empty(); ++shift) {
            start = x - shift * s;
            if (start < from) break;
            // n grows while n glyphs fit. The allowance of s past `to` lets the last glyph's blank
            // column stand outside the band.
            for (std::size_t n = 1; start + static_cast<int>(n) * advance <= to + s; ++n) {
                const std::string read = readAcross(image, {std::string(n, ' '), start, top});
                // A read that meets '?' or a space ends the word, so `word` keeps the longest
                // readable run without a space.
                if (read.find_first_of("? ") != std::string::npos) break;
                word = read;
            }
        }
        if (word.empty()) {
            words.push_back("?");
            while (x < to && inkedColumn(x)) ++x;
            continue;
        }
        words.push_back(word);
        // Moves to the last pixel of the word; the loop's increment then steps past it.
        x = start + static_cast<int>(word.size()) * advance - 1;
    }
    return words;
}

} // namespace

TEST(FrqviewFont, EveryPrintableCharacterHasItsOwnGlyph) {
    std::set<frqview::Glyph> seen;
    for (char c = 0x20; c < 0x7F; ++c) {
        const frqview::Glyph& glyph = frqview::glyphOf(c);
        // Inserting each glyph into a set catches any two printable characters drawn alike, and
        // `readGlyphs` depends on that.
        EXPECT_TRUE(seen.insert(glyph).second) << "'" << c << "' looks like another character";
        const bool blank = glyph == frqview::Glyph{};
        EXPECT_EQ(blank, c == ' ') << "'" << c << "'";
    }
    // Anything else is drawn as a box that no printable character looks like.
    EXPECT_EQ(seen.count(frqview::glyphOf('\x01')), 0u);
    // Any character that is not printable, such as 0x01 or DEL, gets the same box glyph.
    EXPECT_EQ(frqview::glyphOf('\x01'), frqview::glyphOf('\x7F'));
}

TEST(FrqviewColour, ALargerCountIsAlwaysBrighter) {
    // With a largest count of 1000, each step up this list must give a strictly brighter cell.
    const std::uint32_t counts[] = {0, 1, 2, 10, 100, 500, 1000};
    for (std::size_t i = 1; i < std::size(counts); ++i)
        EXPECT_LT(brightness(frqview::cellColour(counts[i - 1], 1000)),
                  brightness(frqview::cellColour(counts[i], 1000)))
            << counts[i];
    // Black is kept for empty cells: a single pair is already visible.
    EXPECT_EQ(frqview::cellColour(0, 5), (frqview::Colour{0, 0, 0}));
    // Even with a largest count of 2^31, a single count must differ in colour from an empty cell.
    EXPECT_NE(frqview::cellColour(1, 1u << 31), frqview::cellColour(0, 1u << 31));
    // A count equal to the largest always gets the top colour, whatever the largest count is.
    EXPECT_EQ(frqview::cellColour(1, 1), frqview::cellColour(1000, 1000));
}

TEST(FrqviewPicture, AnOrderChangesTheLabelsButNotTheCells) {
    const stats::CountMatrix square{3, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}};
    const frqview::DrawOptions plainOptions = drawing("m.frq");
    const frqview::DrawOptions orderOptions = drawing("m.frq", {2, 0, 1}, "m.ord");
    const frqview::Layout plainLayout = frqview::layoutFor(square, plainOptions);
    const frqview::Layout orderLayout = frqview::layoutFor(square, orderOptions);
    const frqview::Picture plain = frqview::drawHeatMap(square, plainOptions);
    const frqview::Picture ordered = frqview::drawHeatMap(square, orderOptions);
    EXPECT_NE(plain.rgb, ordered.rgb);
    ASSERT_EQ(plainLayout.cellSize, orderLayout.cellSize);
    // The matrix block is compared pixel by pixel relative to each layout's own corner, since
    // labels of other widths may move the block.
    for (int y = 0; y < 3 * plainLayout.cellSize; ++y)
        for (int x = 0; x < 3 * plainLayout.cellSize; ++x)
            ASSERT_EQ(plain.at(plainLayout.matrixLeft + x, plainLayout.matrixTop + y),
                      ordered.at(orderLayout.matrixLeft + x, orderLayout.matrixTop + y));
    // The first row's label is the order's first entry, not 0.
    auto rowLabels = [](const frqview::Picture& picture, const frqview::Layout& layout) {
        // Two hex digits of width, starting at the row label column on the first row of cells.
        const int twoDigits = 2 * frqview::glyphAdvance * frqview::textScale;
        return wordsInBand(picture, layout.matrixTop, layout.rowLabelLeft,
                           layout.rowLabelLeft + twoDigits);
    };
    EXPECT_EQ(rowLabels(plain, plainLayout), std::vector<std::string>{"00"});
    // The first row is labelled with the order's first entry, 2, not with its position, 0.
    EXPECT_EQ(rowLabels(ordered, orderLayout), std::vector<std::string>{"02"});
}

TEST(FrqviewPicture, SaysWhatRowsAndColumnsAreAndWhatIsShown) {
    struct Case {
        const char* what;
        stats::CountMatrix matrix;
        frqview::DrawOptions options;
        std::vector<std::string> titleLines;
        std::string rowTitle, columnTitle;
    };
    // Both cells lie in 0x60 to 0x7F, so the cropped case shows that block and says so in a second
    // title line.
    const stats::CountMatrix pairs = byteMatrix({{0x61, 0x62, 3}, {0x6A, 0x75, 1}});
    const Case cases[] = {
        {"byte pairs, cropped",
         pairs,
         drawing("bigrum.frq"),
         {"bigrum.frq: 256 rows x 256 columns, total 4",
          "shown: rows and columns 60-7F, where all counts lie; --full shows all"},
         "earlier byte (row)",
         "later byte (column)"},
        {"byte pairs, whole",
         pairs,
         drawing("bigrum.frq", {}, "", true),
         {"bigrum.frq: 256 rows x 256 columns, total 4"},
         "earlier byte (row)",
         "later byte (column)"},
        {"byte pairs in an order",
         pairs,
         drawing("colrank.frq", std::vector<std::uint32_t>(256, 7), "colrank.ord"),
         {"colrank.frq: 256 rows x 256 columns, total 4",
          "rows and columns in colrank.ord order (rank 0 = most informative column)",
          "shown: ranks 60-7F, where all counts lie; --full shows all"},
         "earlier byte at each rank (row)",
         "later byte at each rank (column)"},
        {"another matrix",
         sample,
         drawing("m.frq"),
         {"m.frq: 2 rows x 3 columns, total 1038"},
         "row index",
         "column index"},
        {"a single cell",
         stats::CountMatrix{1, 1, {5}},
         drawing("one.frq"),
         {"one.frq: 1 row x 1 column, total 5"},
         "row index",
         "column index"},
        {"another matrix, cropped",
         stats::CountMatrix{20, 40,
                            [] {
                                // 20 columns by 40 rows with one count at row 33 (0x21) and column
                                // 5. That crops to rows 0x20 to 0x27 and columns 0x00 to 0x0F.
                                std::vector<std::uint32_t> counts(800);
                                counts[33 * 20 + 5] = 2;
                                return counts;
                            }()},
         drawing("m.frq"),
         {"m.frq: 40 rows x 20 columns, total 2",
          "shown: rows 20-27, columns 00-0F, where all counts lie; --full shows all"},
         "row index",
         "column index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const frqview::Layout layout = frqview::layoutFor(c.matrix, c.options);
        const frqview::Picture picture = frqview::drawHeatMap(c.matrix, c.options);
        // The drawn picture must be exactly the size the layout gives, because every position read
        // here comes from the layout.
        ASSERT_EQ(picture.width, layout.width);
        ASSERT_EQ(picture.height, layout.height);
        std::vector<std::string> lines;
        for (const frqview::Text& line : layout.titleLines) {
            lines.push_back(line.text);
            EXPECT_EQ(readAcross(picture, line), line.text);
        }
        EXPECT_EQ(lines, c.titleLines);
        EXPECT_EQ(layout.rowTitle.text, c.rowTitle);
        EXPECT_EQ(readUpwards(picture, layout.rowTitle), c.rowTitle);
        EXPECT_EQ(layout.columnTitle.text, c.columnTitle);
        EXPECT_EQ(readAcross(picture, layout.columnTitle), c.columnTitle);
        // The row title stands left of the matrix and beside it, the column
        // title above it.
        EXPECT_LT(layout.rowTitle.x + frqview::glyphHeight * frqview::textScale, layout.matrixLeft);
        // An upward title's y is its bottom, so it must lie lower than the column title's top.
        EXPECT_GT(layout.rowTitle.y, layout.columnTitle.y);
        EXPECT_LT(layout.columnTitle.y + frqview::glyphHeight * frqview::textScale,
                  layout.columnLabelTop);
    }
}

TEST(FrqviewPicture, DrawsOnlyTheBlockThatHoldsCountsUnlessAskedForAll) {
    struct Case {
        const char* what;
        stats::CountMatrix matrix;
        bool full;
        frqview::Span rows, columns;
    };
    std::vector<std::uint32_t> tall(20 * 40);
    tall[33 * 20 + 5] = 2;
    // Each span is a first index and a count, as these cases show. {0x40, 0x60} covers 0x40 to
    // 0x9F, which holds both row 0x41 and column 0x93, and {32, 8} covers rows 32 to 39, the last
    // rows of a 40-row matrix.
    const Case cases[] = {
        {"a text's pairs",
         byteMatrix({{0x0D, 0x0A, 9}, {0x7A, 0x20, 1}}),
         false,
         {0, 128},
         {0, 128}},
        {"the same, whole",
         byteMatrix({{0x0D, 0x0A, 9}, {0x7A, 0x20, 1}}),
         true,
         {0, 256},
         {0, 256}},
        {"one row and column in a square: one run for both",
         byteMatrix({{0x41, 0x93, 1}}),
         false,
         {0x40, 0x60},
         {0x40, 0x60}},
        {"the last cell", byteMatrix({{0xFF, 0xFF, 1}}), false, {0xF0, 16}, {0xF0, 16}},
        {"no counts at all", byteMatrix({}), false, {0, 256}, {0, 256}},
        {"rows and columns apart, ending with the matrix",
         stats::CountMatrix{20, 40, tall},
         false,
         {32, 8},
         {0, 16}},
        {"smaller than a run of 16", sample, false, {0, 2}, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frqview::Span rows, columns;
        frqview::shownSpans(c.matrix, c.full, rows, columns);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
    }

    // The cells of the block fill the picture: a text's 128 x 128 block gets
    // twice the cell side of the whole matrix, with each cell where its
    // indices put it and the hex labels naming the indices drawn.
    const stats::CountMatrix text = byteMatrix({{0x0D, 0x0A, 9}, {0x7A, 0x20, 1}});
    const frqview::Layout cropped = frqview::layoutFor(text, drawing("t.frq"));
    const frqview::Layout whole = frqview::layoutFor(text, drawing("t.frq", {}, "", true));
    // The 128-wide block gets cells 6 pixels wide, twice the 3 pixels of the whole 256-wide
    // matrix.
    EXPECT_EQ(cropped.cellSize, 6);
    EXPECT_EQ(whole.cellSize, 3);
    const frqview::Picture picture = frqview::drawHeatMap(text, drawing("t.frq"));
    auto cellAt = [&](int row, int column) {
        // Sampling 2 pixels inside a cell's corner stays within a 6-pixel cell and away from its
        // edges. The cropped block starts at 0, so indices need no offset.
        return picture.at(cropped.matrixLeft + column * cropped.cellSize + 2,
                          cropped.matrixTop + row * cropped.cellSize + 2);
    };
    // The largest count is 9, so that cell gets the top colour and its empty neighbour gets colour
    // zero.
    EXPECT_EQ(cellAt(0x0D, 0x0A), frqview::cellColour(9, 9));
    EXPECT_EQ(cellAt(0x7A, 0x20), frqview::cellColour(1, 9));
    EXPECT_EQ(cellAt(0x7A, 0x21), frqview::cellColour(0, 9));
    // Column labels stand every 16 columns, so a 128-column block shows eight of them.
    EXPECT_EQ(wordsInBand(picture, cropped.columnLabelTop),
              (std::vector<std::string>{"00", "10", "20", "30", "40", "50", "60", "70"}));

    const stats::CountMatrix letters = byteMatrix({{0x61, 0x62, 3}, {0x6A, 0x75, 1}});
    const frqview::Layout block = frqview::layoutFor(letters, drawing("l.frq"));
    // The 32-wide block from 0x60 gets 16-pixel cells and only two labels.
    EXPECT_EQ(block.cellSize, 16);
    EXPECT_EQ(wordsInBand(frqview::drawHeatMap(letters, drawing("l.frq")), block.columnLabelTop),
              (std::vector<std::string>{"60", "70"}));
}

TEST(FrqviewLegend, TicksFallOnRoundCounts) {
    // With no counts there is still a tick at 1. Wider ranges space the ticks more coarsely: steps
    // of 1-2-5, then 1-3, then powers of ten, then powers of a hundred, which keeps the tick count
    // small.
    const std::pair<std::uint32_t, std::vector<std::uint32_t>> cases[] = {
        {0, {1}},
        {1, {1}},
        {7, {1, 2, 5}},
        {50, {1, 2, 5, 10, 20, 50}},
        {99, {1, 2, 5, 10, 20, 50}},
        {999, {1, 3, 10, 30, 100, 300}},
        {4377, {1, 10, 100, 1000}},
        {999999, {1, 10, 100, 1000, 10000, 100000}},
        {1000000, {1, 100, 10000, 1000000}},
        {4294967295u, {1, 100, 10000, 1000000, 100000000}},
    };
    for (const auto& [largest, ticks] : cases)
        EXPECT_EQ(frqview::barTicks(largest), ticks) << largest;
    const std::pair<std::uint32_t, const char*> texts[] = {
        {1, "1"},         {300, "300"},    {1000, "1000"},      {10000, "10k"},
        {100000, "100k"}, {1000000, "1M"}, {100000000, "100M"}, {1000000000, "1G"},
    };
    // A count of 1000 is written in full, while 10000 and above use k, M or G.
    for (const auto& [value, text] : texts) EXPECT_EQ(frqview::tickText(value), text);
}

TEST(FrqviewLegend, EachTickStandsWhereTheBarHasItsCountsColour) {
    // The cells hold exactly the counts that the bar is ticked at.
    const stats::CountMatrix m{2, 2, {1, 10, 100, 1000}};
    const frqview::DrawOptions options = drawing("m.frq");
    const frqview::Layout layout = frqview::layoutFor(m, options);
    const frqview::Picture picture = frqview::drawHeatMap(m, options);
    // Tick marks are black pixels on the row just below the bar.
    const int tickRow = layout.barTop + layout.barHeight;
    std::vector<int> ticks;
    for (int x = layout.barLeft; x < layout.barLeft + layout.barWidth; ++x)
        if (isInk(picture.at(x, tickRow))) ticks.push_back(x - layout.barLeft);
    ASSERT_EQ(ticks.size(), 4u);
    auto distance = [](frqview::Colour a, frqview::Colour b) {
        return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
    };
    // Cell i sits at row i / 2 and column i % 2, and is sampled one pixel inside its corner.
    for (int i = 0; i < 4; ++i) {
        const frqview::Colour cell = picture.at(layout.matrixLeft + (i % 2) * layout.cellSize + 1,
                                                layout.matrixTop + (i / 2) * layout.cellSize + 1);
        int nearest = 0;
        // The bar column whose colour is closest to the cell's colour, by the sum of channel
        // differences, must lie within one pixel of that count's tick.
        for (int x = 1; x < layout.barWidth; ++x)
            if (distance(picture.at(layout.barLeft + x, layout.barTop), cell) <
                distance(picture.at(layout.barLeft + nearest, layout.barTop), cell))
                nearest = x;
        EXPECT_LE(std::abs(nearest - ticks[i]), 1) << "tick " << i;
    }
    // Evenly spaced: the scale is logarithmic.
    EXPECT_EQ(ticks, (std::vector<int>{0, 128, 255, 383}));
    // Read from the matrix's left edge, the bar's label row holds "0" followed by the four tick
    // labels.
    EXPECT_EQ(wordsInBand(picture, layout.barLabelTop, layout.matrixLeft),
              (std::vector<std::string>{"0", "1", "10", "100", "1000"}));
}

TEST(FrqviewProgram, NamesThePictureAfterTheInputInTheCurrentFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"bigrum.frq", "bigrum.png"}, {"dir/sub/colrank.frq", "colrank.png"},
        {"counts", "counts.png"},     {"a.b.frq", "a.b.png"},
        {"dir.x/name", "name.png"},
    };
    // The name is the input's last path part with its last extension replaced by .png, or .png
    // added when there is none. A dot in a folder name is ignored.
    for (const auto& [input, picture] : cases)
        EXPECT_EQ(frqview::defaultPictureName(input), picture) << input;
}

TEST(FrqviewProgram, DrawsEveryCellInItsPlaceAndColour) {
    TempDir dir;
    fs::create_directory(dir / "in");
    writeFile(dir / "in" / "m.frq", matrixFileBytes(sample));
    // The input lies in a subfolder, but the picture goes to the folder the program runs in.
    RunResult run = runProgram(program("frqview"), {"in/m.frq"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");

    const Decoded png = decodePng(dir / "m.png");
    ASSERT_TRUE(png.ok);
    const frqview::Layout layout = frqview::layoutFor(sample, drawing("m.frq"));
    EXPECT_EQ(png.width, layout.width);
    EXPECT_EQ(png.height, layout.height);
    // Sampling at the middle of a cell avoids any edge that a cell might have.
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
    // The top-right corner lies outside the matrix and text, so it shows the white background.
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
    const stats::CountMatrix matrix{3, 3, {9, 0, 0, 0, 4, 0, 1, 0, 0}};
    // The layout is rebuilt here with the same file names and order as the run, so the positions
    // of the texts match the PNG.
    const frqview::Layout layout =
        frqview::layoutFor(matrix, drawing("colrank.frq", {2, 0, 1}, "colrank.ord"));
    EXPECT_EQ(png.width, layout.width);
    EXPECT_EQ(png.height, layout.height);
    // The picture says that its labels name ranks' values.
    ASSERT_EQ(layout.titleLines.size(), 2u);
    EXPECT_EQ(readAcross(png, layout.titleLines[1]),
              "rows and columns in colrank.ord order (rank 0 = most informative column)");
    EXPECT_EQ(readUpwards(png, layout.rowTitle), "index at each rank (row)");
    // Read from the matrix's left edge, the label band holds the single label "02", the order's
    // first entry.
    EXPECT_EQ(wordsInBand(png, layout.columnLabelTop, layout.matrixLeft),
              std::vector<std::string>{"02"});

    // Without the order, no such line.
    run = runProgram(program("frqview"), {"colrank.frq", "y.png"}, dir.path());
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    const Decoded plain = decodePng(dir / "y.png");
    const frqview::Layout plainLayout = frqview::layoutFor(matrix, drawing("colrank.frq"));
    ASSERT_EQ(plainLayout.titleLines.size(), 1u);
    // Without the order line the title block is one line shorter, so the picture is less tall.
    EXPECT_EQ(plain.height, plainLayout.height);
    EXPECT_EQ(readAcross(plain, plainLayout.titleLines[0]),
              "colrank.frq: 3 rows x 3 columns, total 14");
    EXPECT_EQ(readUpwards(plain, plainLayout.rowTitle), "row index");
}

TEST(FrqviewProgram, MakesTheSamePictureByteForByteEveryTime) {
    // A text-like matrix in an order, as the README's pictures are made.
    std::vector<std::uint32_t> counts(256 * 256);
    for (std::uint32_t r = 0x20; r < 0x7B; ++r)
        for (std::uint32_t c = 0x20; c < 0x7B; c += 3) counts[r * 256 + c] = (r * c) % 997;
    std::vector<std::uint32_t> order(256);
    // k x 7 + 3 mod 256 is a permutation, because 7 is odd and so has an inverse mod 256.
    for (std::uint32_t k = 0; k < 256; ++k) order[k] = (k * 7 + 3) % 256;
    TempDir dir;
    writeFile(dir / "m.frq", matrixFileBytes(256, 256, counts));
    writeFile(dir / "m.ord", orderFileBytes(order));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"--order", "m.ord"}, {"--full"}}) {
        std::vector<std::vector<std::uint8_t>> pictures;
        for (const char* name : {"a.png", "b.png"}) {
            std::vector<std::string> args = options;
            args.insert(args.end(), {"m.frq", name});
            RunResult run = runProgram(program("frqview"), args, dir.path());
            ASSERT_EQ(run.exitStatus, 0) << run.errors;
            pictures.push_back(readFile(dir / name));
        }
        // The size check rules out two equal but empty or broken outputs.
        EXPECT_GT(pictures[0].size(), 1000u);
        EXPECT_EQ(pictures[0], pictures[1]) << options.size();
    }
}

TEST(FrqviewProgram, RefusesWithOneLineAndWritesNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::vector<std::uint8_t>> files;
        std::string errors;
    };
    const std::string usage = "usage: frqview [--full] [--order ORDERFILE] FILE.frq [OUT.png]\n";
    const auto square = matrixFileBytes(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // One column over the 4096 limit, with the counts present so that only the size is refused.
    std::vector<std::uint8_t> tooWide = matrixFileBytes(4097, 1, std::vector<std::uint32_t>(4097));
    const Case cases[] = {
        {"no argument", {}, {}, usage},
        {"three names", {"m.frq", "out.png", "more.frq"}, {{"m.frq", square}}, usage},
        {"an order without a matrix", {"--order", "o.ord"}, {}, usage},
        {"an unknown option", {"--fill", "m.frq"}, {{"m.frq", square}}, usage},
        {"an option twice", {"--full", "--full", "m.frq"}, {{"m.frq", square}}, usage},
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
        // An earlier out.png must survive every refusal, including refusals that name out.png as
        // the picture.
        writeFile(dir / "out.png", std::string("earlier picture"));
        const std::vector<std::string> before = folderEntries(dir.path());
        RunResult run = runProgram(program("frqview"), c.args, dir.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(folderEntries(dir.path()), before);
        EXPECT_EQ(readFile(dir / "out.png"), bytesOf("earlier picture"));
        // Inputs must come back unchanged too, which covers the case that names the input itself
        // as the picture.
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(readFile(dir / name), bytes) << name;
    }
}

TEST(FrqviewProgram, AFailedWriteIsReportedAndLeavesNoPicture) {
    // Counts of every size make a picture that deflate cannot squeeze below
    // the limit, so libpng itself meets the failed write, not only the flush.
    std::vector<std::uint32_t> counts(256 * 256);
    std::uint32_t state = 12345;
    // The linear congruential steps shifted right by 12 give counts of up to 20 bits, spread over
    // every size.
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
    // The limit and handler are restored right after the run, so later tests in this process write
    // without the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.errors, "frqview: m.png: cannot write: File too large\n");
    // Only the input is left: neither m.png nor any temporary file survives the failed write.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.frq"});
}
