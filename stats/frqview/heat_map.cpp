// Layout and drawing of the heat map. Every size is derived from the matrix
// alone, so the same file always gives the same picture, pixel for pixel.
#include "stats/frqview/heat_map.h"

#include "stats/frqview/bitmap_font.h"

#include <algorithm>
#include <cmath>

namespace frqview {
namespace {

constexpr Colour white{255, 255, 255};
constexpr Colour ink{0, 0, 0};
constexpr Colour frameGrey{128, 128, 128};
constexpr Colour empty{0, 0, 0};

constexpr int padding = 8;
constexpr int tickLength = 3;
constexpr int gap = 2; // between a label and its tick or the matrix
constexpr int textBand = glyphHeight + gap;
constexpr int legendBarWidth = 256;
constexpr int legendBarHeight = 8;

// Colour stops from dark purple to pale yellow: their brightness rises all the
// way, so a brighter cell always means a larger count, in grey print too.
constexpr Colour stops[] = {
    {40, 12, 90}, {120, 28, 109}, {188, 55, 84}, {245, 130, 20}, {252, 255, 164}};

// The hex digits the largest index needs, at least two.
int hexDigits(std::uint32_t rows, std::uint32_t columns) {
    const std::uint64_t largest = std::max(rows, columns);
    int digits = 2;
    while (digits < 8 && largest > 0 && (largest - 1) >> (4 * digits) != 0) ++digits;
    return digits;
}

// Every tick-th index is labelled: 16, or a larger power of two when the
// labels of 16 would run into each other.
std::uint32_t tickStep(int cellSize, int labelWidth) {
    std::uint32_t step = 16;
    while (static_cast<int>(step) * cellSize < std::max(labelWidth, glyphHeight) + gap) step *= 2;
    return step;
}

std::string hex(std::uint32_t value, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
    return text;
}

int textWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * glyphAdvance - 1;
}

void drawText(Picture& picture, int x, int y, const std::string& text, Colour colour) {
    for (char c : text) {
        const Glyph& glyph = glyphOf(c);
        for (int row = 0; row < glyphHeight; ++row)
            for (int column = 0; column < glyphWidth; ++column)
                if (glyph[row] >> (glyphWidth - 1 - column) & 1)
                    picture.set(x + column, y + row, colour);
        x += glyphAdvance;
    }
}

void fillRect(Picture& picture, int x, int y, int w, int h, Colour colour) {
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column) picture.set(column, row, colour);
}

// A byte value is worth its character beside the axis when it is printable
// and not a space; the others are known by their hex labels.
bool showsCharacter(std::uint32_t index) {
    return index > 0x20 && index < 0x7F;
}

bool isByteMatrix(const stats::CountMatrix& m) {
    return m.rows == 256 && m.columns == 256;
}

struct Sizes {
    int digits;
    int labelWidth; // of a hex index
    std::uint32_t step;
};

Sizes sizesFor(const stats::CountMatrix& m, int cellSize) {
    Sizes s;
    s.digits = hexDigits(m.rows, m.columns);
    s.labelWidth = textWidth(std::string(static_cast<std::size_t>(s.digits), '0'));
    s.step = tickStep(cellSize, s.labelWidth);
    return s;
}

std::string numberText(std::uint64_t value) {
    return std::to_string(value);
}

} // namespace

Picture::Picture(int w, int h, Colour background)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * h * 3) {
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = background.red;
        rgb[i + 1] = background.green;
        rgb[i + 2] = background.blue;
    }
}

void Picture::set(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    rgb[at] = colour.red;
    rgb[at + 1] = colour.green;
    rgb[at + 2] = colour.blue;
}

Colour Picture::at(int x, int y) const {
    std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

Layout layoutFor(const stats::CountMatrix& m) {
    Layout layout;
    const int side = static_cast<int>(std::max({m.rows, m.columns, std::uint32_t{1}}));
    layout.cellSize = std::clamp(768 / side, 1, 16);
    const Sizes s = sizesFor(m, layout.cellSize);
    const int matrixWidth = static_cast<int>(m.columns) * layout.cellSize;
    const int matrixHeight = static_cast<int>(m.rows) * layout.cellSize;
    // Title, column labels and ticks above; row labels and ticks to the left;
    // characters to the right and below; the legend at the foot.
    layout.matrixLeft = padding + s.labelWidth + gap + tickLength + 1;
    layout.matrixTop = padding + textBand + gap + textBand + tickLength + 1;
    const int right = 1 + gap + glyphWidth + padding;
    const int below =
        1 + gap + textBand + gap + textBand + legendBarHeight + gap + textBand + padding;
    const int legendWidth = 2 * glyphAdvance + legendBarWidth + padding;
    layout.width = layout.matrixLeft + std::max(matrixWidth + right, legendWidth);
    layout.height = layout.matrixTop + matrixHeight + below;
    return layout;
}

Colour cellColour(std::uint32_t count, std::uint32_t largest) {
    if (count == 0) return empty;
    double t = largest > 1
                   ? std::log(static_cast<double>(count)) / std::log(static_cast<double>(largest))
                   : 1.0;
    t = std::clamp(t, 0.0, 1.0) * (std::size(stops) - 1);
    const std::size_t low = std::min(static_cast<std::size_t>(t), std::size(stops) - 2);
    const double f = t - static_cast<double>(low);
    auto mix = [f](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
    };
    const Colour& a = stops[low];
    const Colour& b = stops[low + 1];
    return {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue)};
}

Picture drawHeatMap(const stats::CountMatrix& m, const std::string& title,
                    const std::vector<std::uint32_t>& labels) {
    auto label = [&](std::uint32_t k) { return k < labels.size() ? labels[k] : k; };
    const Layout layout = layoutFor(m);
    const Sizes s = sizesFor(m, layout.cellSize);
    const int cell = layout.cellSize;
    Picture picture(layout.width, layout.height, white);

    std::uint32_t largest = 0;
    std::uint64_t total = 0;
    for (std::uint32_t count : m.counts) {
        largest = std::max(largest, count);
        total += count;
    }
    drawText(picture, padding, padding,
             title + "  " + numberText(m.columns) + " columns x " + numberText(m.rows) +
                 " rows, total " + numberText(total),
             ink);

    const int left = layout.matrixLeft;
    const int top = layout.matrixTop;
    const int matrixWidth = static_cast<int>(m.columns) * cell;
    const int matrixHeight = static_cast<int>(m.rows) * cell;
    for (std::uint32_t r = 0; r < m.rows; ++r)
        for (std::uint32_t c = 0; c < m.columns; ++c)
            fillRect(picture, left + static_cast<int>(c) * cell, top + static_cast<int>(r) * cell,
                     cell, cell, cellColour(m.at(r, c), largest));
    // A frame one pixel outside the cells, so empty border cells stay cells.
    fillRect(picture, left - 1, top - 1, matrixWidth + 2, 1, frameGrey);
    fillRect(picture, left - 1, top + matrixHeight, matrixWidth + 2, 1, frameGrey);
    fillRect(picture, left - 1, top - 1, 1, matrixHeight + 2, frameGrey);
    fillRect(picture, left + matrixWidth, top - 1, 1, matrixHeight + 2, frameGrey);

    // Hex indices: columns above, rows to the left, each at its tick.
    for (std::uint32_t c = 0; c < m.columns; c += s.step) {
        const int x = left + static_cast<int>(c) * cell;
        fillRect(picture, x, top - 1 - tickLength, 1, tickLength, ink);
        drawText(picture, x, top - 1 - tickLength - gap - glyphHeight, hex(label(c), s.digits),
                 ink);
    }
    for (std::uint32_t r = 0; r < m.rows; r += s.step) {
        const int y = top + static_cast<int>(r) * cell;
        fillRect(picture, left - 1 - tickLength, y, tickLength, 1, ink);
        drawText(picture, left - 1 - tickLength - gap - s.labelWidth, y, hex(label(r), s.digits),
                 ink);
    }

    // Characters of a byte matrix: to the right of rows and below columns,
    // centred on their cell, each left out where it would touch the one before.
    if (isByteMatrix(m)) {
        int nextFree = 0;
        for (std::uint32_t r = 0; r < m.rows; ++r) {
            const int y = top + static_cast<int>(r) * cell + cell / 2 - glyphHeight / 2;
            if (!showsCharacter(label(r)) || y < nextFree) continue;
            drawText(picture, left + matrixWidth + 1 + gap, y, std::string(1, char(label(r))), ink);
            nextFree = y + glyphHeight + 1;
        }
        nextFree = 0;
        for (std::uint32_t c = 0; c < m.columns; ++c) {
            const int x = left + static_cast<int>(c) * cell + cell / 2 - glyphWidth / 2;
            if (!showsCharacter(label(c)) || x < nextFree) continue;
            drawText(picture, x, top + matrixHeight + 1 + gap, std::string(1, char(label(c))), ink);
            nextFree = x + glyphAdvance;
        }
    }

    // The legend: an empty cell, then the scale from 1 to the largest count.
    const int legendTop = top + matrixHeight + 1 + gap + textBand + gap + textBand;
    const int barLeft = left + 2 * glyphAdvance;
    drawText(picture, left, legendTop - textBand, "0", ink);
    fillRect(picture, left, legendTop, glyphAdvance, legendBarHeight, empty);
    const double highest = std::max(largest, 1u);
    for (int x = 0; x < legendBarWidth; ++x) {
        // Each column of the bar is the colour of a count on the log scale
        // from 1 to the largest, so a matrix of few distinct counts shows steps.
        const double t = static_cast<double>(x) / (legendBarWidth - 1);
        const double count = std::clamp(std::round(std::exp(t * std::log(highest))), 1.0, highest);
        fillRect(picture, barLeft + x, legendTop, 1, legendBarHeight,
                 cellColour(static_cast<std::uint32_t>(count), largest));
    }
    drawText(picture, barLeft, legendTop - textBand, "1", ink);
    const std::string high = numberText(std::max(largest, 1u));
    drawText(picture, barLeft + legendBarWidth - textWidth(high), legendTop - textBand, high, ink);
    drawText(picture, barLeft, legendTop + legendBarHeight + gap, "count per cell, log scale", ink);
    return picture;
}

} // namespace frqview
