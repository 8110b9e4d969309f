// The picture frqview draws of a count matrix: one square of colour per cell on
// a log scale, the index of every 16th row and column in hex on the axes, the
// byte's character beside letter, digit and other printable rows and columns of
// a 256 x 256 matrix, a title line and a legend of the scale.
//
// Drawing is kept apart from the PNG file, as a plain RGB raster with its
// layout, so tests can ask where a cell lies and what colour a count gets
// without decoding anything.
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

// Where the matrix lies in the picture.
struct Layout {
    int cellSize = 1;   // pixels per cell side: as large as fits 768 pixels, 1 to 16
    int matrixLeft = 0; // the top left corner of cell (0, 0)
    int matrixTop = 0;
    int width = 0; // the whole picture
    int height = 0;
};

// The layout for a matrix of at most largestSide rows and columns.
Layout layoutFor(const stats::CountMatrix& matrix);

// The colour of `count` when the largest count of the matrix is `largest`:
// black for 0, then from dark purple (1) to pale yellow (`largest`) by the
// logarithm of the count, so both rare and frequent pairs stay visible.
Colour cellColour(std::uint32_t count, std::uint32_t largest);

// Draws the whole picture; `title` heads it (the file's name, for example).
// `labels[k]` is the value that row k and column k stand for (the ranking of a
// colrank.frq, say); when empty, every row and column stands for its index.
// A matrix of 256 x 256 is taken to count bytes, so its printable labels are
// shown as characters too.
Picture drawHeatMap(const stats::CountMatrix& matrix, const std::string& title,
                    const std::vector<std::uint32_t>& labels = {});

} // namespace frqview
