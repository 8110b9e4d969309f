// Layout and drawing of the heat map. Every size and every text is derived from
// the matrix and the options alone, so the same input always gives the same
// picture, pixel for pixel. The layout is computed once, with the texts it
// places, and drawing only follows it, so what tests read from the layout is
// where the picture has it.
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

// Glyph sizes as drawn.
constexpr int charWidth = glyphWidth * textScale;
constexpr int charHeight = glyphHeight * textScale;
constexpr int charAdvance = glyphAdvance * textScale;

constexpr int padding = 10;
constexpr int tickLength = 4;
constexpr int gap = 4;         // between a label and its tick, the matrix or the next line
constexpr int lineSpacing = 6; // between the title lines
constexpr int matrixSide = 768;
constexpr int legendBarWidth = 384;
constexpr int legendBarHeight = 14;
// The widest tick label ("100M") reaches this far past its tick.
constexpr int tickLabelReach = 2 * charAdvance;

// Colour stops from dark purple to pale yellow: their brightness rises all the
// way, so a brighter cell always means a larger count, in grey print too.
constexpr Colour stops[] = {
    {40, 12, 90}, {120, 28, 109}, {188, 55, 84}, {245, 130, 20}, {252, 255, 164}};

// The colour at `t` from 0 (a count of 1) to 1 (the largest count).
Colour scaleColour(double t) {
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

// The hex digits the largest index needs, at least two.
int hexDigits(std::uint32_t rows, std::uint32_t columns) {
    const std::uint64_t largest = std::max(rows, columns);
    int digits = 2;
    while (digits < 8 && largest > 0 && (largest - 1) >> (4 * digits) != 0) ++digits;
    return digits;
}

// Every step-th index is labelled: 16, or a larger power of two when the
// labels of 16 would run into each other.
std::uint32_t tickStep(int cellSize, int labelWidth) {
    std::uint32_t step = 16;
    while (static_cast<int>(step) * cellSize < std::max(labelWidth, charHeight) + gap) step *= 2;
    return step;
}

std::string hex(std::uint32_t value, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 15];
    return text;
}

// Calls place(along, across) for every pixel of `text` in the font at
// textScale, `along` the distance from the text's start in its direction of
// reading and `across` the distance from the glyphs' top.
template <class Place> void forEachTextPixel(const std::string& text, Place place) {
    int start = 0;
    for (char c : text) {
        const Glyph& glyph = glyphOf(c);
        for (int row = 0; row < glyphHeight; ++row)
            for (int column = 0; column < glyphWidth; ++column)
                if (glyph[row] >> (glyphWidth - 1 - column) & 1)
                    for (int dy = 0; dy < textScale; ++dy)
                        for (int dx = 0; dx < textScale; ++dx)
                            place(start + column * textScale + dx, row * textScale + dy);
        start += charAdvance;
    }
}

// Turned a quarter left, reading upwards from `bottom`: a glyph's top faces
// left, as the title of a vertical axis usually does.
void drawTextUp(Picture& picture, int left, int bottom, const std::string& text, Colour colour) {
    forEachTextPixel(
        text, [&](int along, int across) { picture.set(left + across, bottom - along, colour); });
}

// A byte value is worth its character beside the axis when it is printable
// and not a space; the others are known by their hex labels.
bool showsCharacter(std::uint32_t index) {
    return index > 0x20 && index < 0x7F;
}

bool isByteMatrix(const stats::CountMatrix& m) {
    return m.rows == 256 && m.columns == 256;
}

// [first, first + count) widened to multiples of 16, but not past `size`.
Span aligned(std::uint32_t lowest, std::uint32_t highest, std::uint32_t size) {
    const std::uint64_t first = lowest & ~std::uint32_t{15};
    const std::uint64_t end = std::min<std::uint64_t>(size, (std::uint64_t{highest} | 15) + 1);
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)};
}

std::string rangeText(const Span& span, int digits) {
    return hex(span.first, digits) + "-" + hex(span.first + span.count - 1, digits);
}

std::uint32_t largestCount(const stats::CountMatrix& m) {
    std::uint32_t largest = 0;
    for (std::uint32_t count : m.counts) largest = std::max(largest, count);
    return largest;
}

// The texts of the picture: a title line with the file's name and size, a
// note on the order when the labels come from one, and a note on the block
// drawn when it is not the whole matrix; the axis titles say what a row and a
// column stand for. Positions are left for the layout.
void writeTexts(const stats::CountMatrix& m, const DrawOptions& options, int digits,
                Layout& layout) {
    std::uint64_t total = 0;
    for (std::uint32_t count : m.counts) total += count;
    auto line = [&](const std::string& text) { layout.titleLines.push_back({text}); };
    auto counted = [](std::uint32_t n, const std::string& what) {
        return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
    };
    line(options.fileName + ": " + counted(m.rows, "row") + " x " + counted(m.columns, "column") +
         ", total " + std::to_string(total));
    const bool ordered = !options.labels.empty();
    if (ordered)
        line("rows and columns in " +
             (options.orderName.empty() ? std::string("rank") : options.orderName) +
             " order (rank 0 = most informative column)");
    if (layout.rows.count != m.rows || layout.columns.count != m.columns) {
        std::string shown;
        if (m.rows == m.columns)
            shown = (ordered ? "ranks " : "rows and columns ") + rangeText(layout.rows, digits);
        else
            shown = "rows " + rangeText(layout.rows, digits) + ", columns " +
                    rangeText(layout.columns, digits);
        line("shown: " + shown + ", where all counts lie; --full shows all");
    }
    const std::string rank = ordered ? " at each rank" : "";
    if (isByteMatrix(m)) {
        layout.rowTitle.text = "earlier byte" + rank + " (row)";
        layout.columnTitle.text = "later byte" + rank + " (column)";
    } else {
        layout.rowTitle.text = ordered ? "index at each rank (row)" : "row index";
        layout.columnTitle.text = ordered ? "index at each rank (column)" : "column index";
    }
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

std::string captionOf(std::uint32_t largest) {
    return largest == 0 ? "count per cell, log scale; every count is 0"
                        : "count per cell, log scale; largest " + std::to_string(largest);
}

} // namespace

int textWidth(const std::string& text) {
    return text.empty() ? 0 : static_cast<int>(text.size()) * charAdvance - textScale;
}

void drawText(Picture& picture, int x, int y, const std::string& text, Colour colour) {
    forEachTextPixel(text,
                     [&](int along, int across) { picture.set(x + along, y + across, colour); });
}

void fillRect(Picture& picture, int x, int y, int w, int h, Colour colour) {
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column) picture.set(column, row, colour);
}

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

void shownSpans(const stats::CountMatrix& m, bool full, Span& rows, Span& columns) {
    rows = {0, m.rows};
    columns = {0, m.columns};
    if (full) return;
    std::uint32_t top = m.rows, bottom = 0, left = m.columns, right = 0;
    for (std::uint32_t r = 0; r < m.rows; ++r)
        for (std::uint32_t c = 0; c < m.columns; ++c)
            if (m.at(r, c) != 0) {
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min(left, c);
                right = std::max(right, c);
            }
    if (top == m.rows) return; // no count at all: the whole empty matrix is the news
    if (m.rows == m.columns) {
        top = left = std::min(top, left);
        bottom = right = std::max(bottom, right);
    }
    rows = aligned(top, bottom, m.rows);
    columns = aligned(left, right, m.columns);
}

Layout layoutFor(const stats::CountMatrix& m, const DrawOptions& options) {
    Layout layout;
    shownSpans(m, options.full, layout.rows, layout.columns);
    const int side =
        static_cast<int>(std::max({layout.rows.count, layout.columns.count, std::uint32_t{1}}));
    layout.cellSize = std::clamp(matrixSide / side, 1, 16);
    const Sizes s = sizesFor(m, layout.cellSize);
    writeTexts(m, options, s.digits, layout);
    const int matrixWidth = static_cast<int>(layout.columns.count) * layout.cellSize;
    const int matrixHeight = static_cast<int>(layout.rows.count) * layout.cellSize;
    const bool bytes = isByteMatrix(m);

    // Down the picture: the title lines, the column title, the column labels
    // and their ticks, the matrix in its frame, the characters of a byte
    // matrix's columns, then the colour bar, its tick labels and its caption.
    int y = padding;
    for (Text& line : layout.titleLines) {
        line.x = padding;
        line.y = y;
        y += charHeight + lineSpacing;
    }
    layout.columnTitle.y = y + gap;
    layout.columnLabelTop = layout.columnTitle.y + charHeight + gap;
    layout.matrixTop = layout.columnLabelTop + charHeight + gap + tickLength + 1;
    y = layout.matrixTop + matrixHeight + 1 + gap;
    if (bytes) y += charHeight + gap;
    layout.barTop = y + 2 * gap;
    layout.barHeight = legendBarHeight;
    layout.barLabelTop = layout.barTop + legendBarHeight + tickLength + gap;
    const int bottom = layout.barLabelTop + charHeight + gap + charHeight;

    // Across: the row title written upwards, the row labels and their ticks,
    // the matrix, the characters of a byte matrix's rows.
    layout.rowLabelLeft = padding + charHeight + gap;
    layout.matrixLeft = layout.rowLabelLeft + s.labelWidth + gap + tickLength + 1;
    const int right = layout.matrixLeft + matrixWidth + 1 + (bytes ? gap + charWidth : 0);
    // The colour bar, after a square for 0.
    layout.barLeft = layout.matrixLeft + legendBarHeight + 2 * charAdvance;
    layout.barWidth = legendBarWidth;

    // The axis titles are centred on the matrix; beside a small matrix they
    // are longer than its side, and are kept out of each other's way: the
    // column title right of the row title, the row title below the column title.
    const int columnTitleWidth = textWidth(layout.columnTitle.text);
    layout.columnTitle.x =
        std::max(layout.rowLabelLeft, layout.matrixLeft + (matrixWidth - columnTitleWidth) / 2);
    const int rowTitleLength = textWidth(layout.rowTitle.text);
    layout.rowTitle.x = padding;
    layout.rowTitle.y =
        std::max(layout.columnLabelTop, layout.matrixTop + (matrixHeight - rowTitleLength) / 2) +
        rowTitleLength - 1;

    int widest = std::max(right, layout.barLeft + legendBarWidth + tickLabelReach);
    widest = std::max(widest, layout.matrixLeft + textWidth(captionOf(largestCount(m))));
    for (const Text& line : layout.titleLines)
        widest = std::max(widest, line.x + textWidth(line.text));
    widest = std::max(widest, layout.columnTitle.x + columnTitleWidth);
    layout.width = widest + padding;
    layout.height = std::max(bottom, layout.rowTitle.y + 1) + padding;
    return layout;
}

Colour cellColour(std::uint32_t count, std::uint32_t largest) {
    if (count == 0) return empty;
    return scaleColour(largest > 1 ? std::log(static_cast<double>(count)) /
                                         std::log(static_cast<double>(largest))
                                   : 1.0);
}

std::vector<std::uint32_t> barTicks(std::uint32_t largest) {
    const std::uint64_t top = std::max(largest, 1u);
    auto series = [top](std::initializer_list<std::uint64_t> mantissas) {
        std::vector<std::uint32_t> values;
        for (std::uint64_t power = 1; power <= top; power *= 10)
            for (std::uint64_t m : mantissas)
                if (m * power <= top) values.push_back(static_cast<std::uint32_t>(m * power));
        return values;
    };
    std::vector<std::uint32_t> powers = series({1});
    if (powers.size() > 6) {
        // A 32-bit count has at most 10 powers below it: every second one
        // leaves 4 or 5.
        std::vector<std::uint32_t> thinned;
        for (std::size_t i = 0; i < powers.size(); i += 2) thinned.push_back(powers[i]);
        return thinned;
    }
    if (powers.size() >= 4) return powers;
    std::vector<std::uint32_t> fine = series({1, 2, 5});
    return fine.size() <= 6 ? fine : series({1, 3});
}

int barOffset(std::uint32_t count, std::uint32_t largest, int barWidth) {
    if (count <= 1 || largest <= 1) return 0;
    const double t = std::log(static_cast<double>(count)) / std::log(static_cast<double>(largest));
    return static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * (barWidth - 1)));
}

std::string tickText(std::uint32_t value) {
    if (value >= 10000) {
        if (value % 1000000000 == 0) return std::to_string(value / 1000000000) + "G";
        if (value % 1000000 == 0) return std::to_string(value / 1000000) + "M";
        if (value % 1000 == 0) return std::to_string(value / 1000) + "k";
    }
    return std::to_string(value);
}

Picture drawHeatMap(const stats::CountMatrix& m, const DrawOptions& options) {
    const std::vector<std::uint32_t>& labels = options.labels;
    auto label = [&](std::uint32_t k) { return k < labels.size() ? labels[k] : k; };
    const Layout layout = layoutFor(m, options);
    const Sizes s = sizesFor(m, layout.cellSize);
    const int cell = layout.cellSize;
    Picture picture(layout.width, layout.height, white);
    const std::uint32_t largest = largestCount(m);

    for (const Text& line : layout.titleLines) drawText(picture, line.x, line.y, line.text, ink);
    const Text& columnTitle = layout.columnTitle;
    drawText(picture, columnTitle.x, columnTitle.y, columnTitle.text, ink);
    drawTextUp(picture, layout.rowTitle.x, layout.rowTitle.y, layout.rowTitle.text, ink);

    const Span rows = layout.rows;
    const Span columns = layout.columns;
    const int left = layout.matrixLeft;
    const int top = layout.matrixTop;
    const int matrixWidth = static_cast<int>(columns.count) * cell;
    const int matrixHeight = static_cast<int>(rows.count) * cell;
    // Pixel offsets of row r and column c, in matrix indices.
    auto rowY = [&](std::uint32_t r) { return top + static_cast<int>(r - rows.first) * cell; };
    auto columnX = [&](std::uint32_t c) {
        return left + static_cast<int>(c - columns.first) * cell;
    };
    for (std::uint32_t r = rows.first; r < rows.first + rows.count; ++r)
        for (std::uint32_t c = columns.first; c < columns.first + columns.count; ++c)
            fillRect(picture, columnX(c), rowY(r), cell, cell, cellColour(m.at(r, c), largest));
    // A frame one pixel outside the cells, so empty border cells stay cells.
    fillRect(picture, left - 1, top - 1, matrixWidth + 2, 1, frameGrey);
    fillRect(picture, left - 1, top + matrixHeight, matrixWidth + 2, 1, frameGrey);
    fillRect(picture, left - 1, top - 1, 1, matrixHeight + 2, frameGrey);
    fillRect(picture, left + matrixWidth, top - 1, 1, matrixHeight + 2, frameGrey);

    // Hex indices at every step-th row and column: columns above, rows to the
    // left, each beside its tick. The steps count from index 0, not from the
    // first one drawn, so a cropped picture labels the same indices as a full one.
    auto firstTick = [&](const Span& span) { return (span.first + s.step - 1) / s.step * s.step; };
    for (std::uint32_t c = firstTick(columns); c < columns.first + columns.count; c += s.step) {
        const int x = columnX(c);
        fillRect(picture, x, top - 1 - tickLength, 1, tickLength, ink);
        drawText(picture, x, layout.columnLabelTop, hex(label(c), s.digits), ink);
    }
    for (std::uint32_t r = firstTick(rows); r < rows.first + rows.count; r += s.step) {
        const int y = rowY(r);
        fillRect(picture, left - 1 - tickLength, y, tickLength, 1, ink);
        drawText(picture, layout.rowLabelLeft, y, hex(label(r), s.digits), ink);
    }

    // Characters of a byte matrix: to the right of rows and below columns,
    // centred on their cell, each left out where it would touch the one before.
    if (isByteMatrix(m)) {
        int nextFree = 0;
        for (std::uint32_t r = rows.first; r < rows.first + rows.count; ++r) {
            const int y = rowY(r) + cell / 2 - charHeight / 2;
            if (!showsCharacter(label(r)) || y < nextFree) continue;
            drawText(picture, left + matrixWidth + 1 + gap, y, std::string(1, char(label(r))), ink);
            nextFree = y + charHeight + textScale;
        }
        nextFree = 0;
        for (std::uint32_t c = columns.first; c < columns.first + columns.count; ++c) {
            const int x = columnX(c) + cell / 2 - charWidth / 2;
            if (!showsCharacter(label(c)) || x < nextFree) continue;
            drawText(picture, x, top + matrixHeight + 1 + gap, std::string(1, char(label(c))), ink);
            nextFree = x + charAdvance;
        }
    }

    // The legend: a square for an empty cell, then the bar from a count of 1
    // to the largest on the log scale of the cells, ticked at round counts.
    const int barTop = layout.barTop;
    const int labelTop = layout.barLabelTop;
    fillRect(picture, left, barTop, legendBarHeight, legendBarHeight, empty);
    fillRect(picture, left + legendBarHeight / 2, barTop + legendBarHeight, 1, tickLength, ink);
    drawText(picture, left + legendBarHeight / 2 - textWidth("0") / 2, labelTop, "0", ink);
    for (int x = 0; x < layout.barWidth; ++x)
        fillRect(picture, layout.barLeft + x, barTop, 1, legendBarHeight,
                 largest > 1 ? scaleColour(static_cast<double>(x) / (layout.barWidth - 1))
                             : cellColour(1, largest));
    for (std::uint32_t value : barTicks(largest)) {
        const int x = layout.barLeft + barOffset(value, largest, layout.barWidth);
        fillRect(picture, x, barTop + legendBarHeight, 1, tickLength, ink);
        const std::string text = tickText(value);
        drawText(picture, x - textWidth(text) / 2, labelTop, text, ink);
    }
    drawText(picture, left, labelTop + charHeight + gap, captionOf(largest), ink);
    return picture;
}

} // namespace frqview
