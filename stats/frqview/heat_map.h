// The picture frqview draws of a count matrix: one square of colour per cell on
// a log scale, a title naming the file and its size, axis titles that say what
// rows and columns stand for, the index of every 16th row and column in hex,
// the byte's character beside printable rows and columns of a 256 x 256 matrix,
// and a colour bar with labelled ticks at round counts.
//
// Only the 16-aligned block of rows and columns that holds every nonzero count
// is drawn unless the whole matrix is asked for: a text's byte pairs fill an
// eighth of the 256 x 256 square at most, and the cells of that block grow to
// fill the picture instead of leaving it black.
//
// Drawing is kept apart from the PNG file, as a plain RGB raster with its
// layout, so tests can ask where a cell, a text line or a tick lies and what
// colour a count gets without decoding anything.
#pragma once

#include "stats/matrix/count_matrix.h"

#include <cstdint>
#include <string>
#include <vector>

namespace frqview {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Colour&) const = default;
};

// An RGB raster, rows from the top, three bytes per pixel.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Picture(int w, int h, Colour background);
    // Drawing outside the raster is clipped, so labels never need bounds checks.
    void set(int x, int y, Colour colour);
    Colour at(int x, int y) const;
};

// Matrices with more rows or columns than this are refused: at one pixel per
// cell the picture would be larger than a screen can show or a viewer may load.
inline constexpr std::uint32_t largestSide = 4096;

// Every glyph pixel of the 5 x 7 font is drawn as a square of this side, so
// capitals stand 14 pixels high: readable at 100 % without a second font.
inline constexpr int textScale = 2;

// Text in the picture's font, its glyphs drawn at textScale, left to right from
// (x, y), the top left corner of the first glyph; and the width it takes.
void drawText(Picture& picture, int x, int y, const std::string& text, Colour colour);
int textWidth(const std::string& text);
void fillRect(Picture& picture, int x, int y, int w, int h, Colour colour);

// What to draw besides the counts.
struct DrawOptions {
    std::string fileName; // named in the title
    // labels[k] is the value that row k and column k stand for (the ranking of
    // a colrank.frq, say); when empty, every row and column stands for its index.
    std::vector<std::uint32_t> labels;
    std::string orderName; // the order file the labels come from, named in a note
    bool full = false;     // every row and column, not only the block with counts
};

// A run of rows or columns: [first, first + count).
struct Span {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool operator==(const Span&) const = default;
};

// A line of text and where it is drawn: `x`, `y` is the top left corner of its
// first glyph, or for text written upwards the left end of its lowest pixel row.
struct Text {
    std::string text;
    int x = 0;
    int y = 0;
};

// Where everything lies in the picture; all sizes follow from the matrix and
// the options alone, so the same input always gives the same picture.
struct Layout {
    Span rows;          // the rows drawn
    Span columns;       // the columns drawn
    int cellSize = 1;   // pixels per cell side: as large as fits 768 pixels, 1 to 16
    int matrixLeft = 0; // the top left corner of the first cell drawn
    int matrixTop = 0;
    std::vector<Text> titleLines; // from the top: file and size, then notes
    Text columnTitle;             // centred above the column labels
    Text rowTitle;                // written upwards, left of the row labels
    int columnLabelTop = 0;       // the hex labels above the columns
    int rowLabelLeft = 0;         // the hex labels left of the rows, up to their ticks
    int barLeft = 0;              // the colour bar, from a count of 1 to the largest
    int barTop = 0;
    int barWidth = 0;
    int barHeight = 0;
    int barLabelTop = 0; // the tick labels below the bar
    int width = 0;       // the whole picture
    int height = 0;
};

// The block of rows and columns drawn: every row and column when `full`, an
// all-zero or empty matrix; otherwise the smallest run aligned to 16 (or
// reaching the matrix's end) holding every nonzero count. A square matrix gets
// one run for both, since its row k and column k stand for the same value.
void shownSpans(const stats::CountMatrix& matrix, bool full, Span& rows, Span& columns);

// The layout for a matrix of at most largestSide rows and columns.
Layout layoutFor(const stats::CountMatrix& matrix, const DrawOptions& options);

// The colour of `count` when the largest count of the matrix is `largest`:
// black for 0, then from dark purple (1) to pale yellow (`largest`) by the
// logarithm of the count, so both rare and frequent pairs stay visible.
Colour cellColour(std::uint32_t count, std::uint32_t largest);

// The counts marked on the colour bar for a largest count: round numbers from
// 1 up to `largest`, four to six of them where the range allows. Powers of ten
// (1, 10, 100 ...), every second one of them when there would be more than
// six; below four powers, 1, 2, 5, 10, 20, 50 ... or, where that gives more than
// six, 1, 3, 10, 30 ...
std::vector<std::uint32_t> barTicks(std::uint32_t largest);

// The column of the colour bar, from 0 to `barWidth` - 1, whose colour is that
// of `count`.
int barOffset(std::uint32_t count, std::uint32_t largest, int barWidth);

// A tick's label: the number, with k, M or G for whole thousands from 10,000 on
// so labels stay short ("1000", "10k", "1M").
std::string tickText(std::uint32_t value);

// Draws the whole picture.
Picture drawHeatMap(const stats::CountMatrix& matrix, const DrawOptions& options);

} // namespace frqview
