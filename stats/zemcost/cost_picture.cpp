// Drawing the cost picture. Every position here is a whole pixel computed from
// the file's length alone, and colours are integer interpolations, so the same
// map always gives the same bytes.
#include "stats/zemcost/cost_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stats/frqview/bitmap_font.h"

namespace zemcost {
namespace {

using frqview::Colour;
using frqview::Picture;

constexpr int maxRows = 600;
constexpr int cellWidth = 2;
constexpr int charWidth = frqview::glyphAdvance * frqview::textScale;
constexpr int lineHeight = (frqview::glyphHeight + 3) * frqview::textScale;
constexpr int stripWidth = 96; // the bars of the rows' means
// A row's mean difference is a small fraction of the cells' own, so its strip
// has a finer scale than the difference colours.
constexpr double stripDifference = 1.0;
constexpr int gap = 16;
constexpr int axisWidth = 9 * charWidth; // offsets such as "1023.5K", a tick

const Colour background{255, 255, 255};
const Colour ink{20, 20, 20};
const Colour faint{170, 170, 170};

using frqview::drawText;
using frqview::textWidth;

void fill(Picture& p, int x, int y, int w, int h, Colour colour) {
    frqview::fillRect(p, x, y, w, h, colour);
}

Colour mix(Colour a, Colour b, double t) {
    auto channel = [t](int from, int to) {
        return std::uint8_t(std::lround(double(from) + (double(to) - double(from)) * t));
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

// Piecewise linear through `stops`, evenly spaced over [0, 1].
template <std::size_t N> Colour along(const Colour (&stops)[N], double t) {
    t = std::clamp(t, 0.0, 1.0) * double(N - 1);
    const std::size_t i = std::min<std::size_t>(std::size_t(t), N - 2);
    return mix(stops[i], stops[i + 1], t - double(i));
}

// An offset in bytes, short: 512, 16K, 1.5M (K and M of 1024).
std::string offsetText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0)
        std::snprintf(text, sizeof text, "%lluM", (unsigned long long)(bytes >> 20));
    else if (bytes >= (std::uint64_t{1} << 20))
        std::snprintf(text, sizeof text, "%.1fM", double(bytes) / double(1 << 20));
    else if (bytes >= 1024 && bytes % 1024 == 0)
        std::snprintf(text, sizeof text, "%lluK", (unsigned long long)(bytes >> 10));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1fK", double(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%llu", (unsigned long long)bytes);
    return text;
}

// The mean cost of the bytes of cell `cell` of row `row`; nothing past the end.
bool cellMean(std::span<const float> costs, const Raster& r, std::uint64_t row, int cell,
              double& mean) {
    const std::uint64_t start = row * r.bytesPerRow() + std::uint64_t(cell) * r.bytesPerCell;
    if (start >= costs.size()) return false;
    const std::uint64_t end = std::min<std::uint64_t>(start + r.bytesPerCell, costs.size());
    double sum = 0;
    for (std::uint64_t i = start; i < end; ++i) sum += double(costs[i]);
    mean = sum / double(end - start);
    return true;
}

// A horizontal colour bar with labelled ticks under it.
void drawScale(Picture& p, int x, int y, int width, const std::string& title, bool difference) {
    drawText(p, x, y, title, ink);
    y += lineHeight;
    const int barHeight = 16;
    for (int i = 0; i < width; ++i) {
        const double t = double(i) / double(width - 1);
        const Colour c =
            difference ? differenceColour((t * 2 - 1) * topDifference) : costColour(t * topBits);
        fill(p, x + i, y, 1, barHeight, c);
    }
    const double low = difference ? -topDifference : 0.0;
    const double high = difference ? topDifference : topBits;
    const int ticks = difference ? 8 : 6;
    for (int k = 0; k <= ticks; ++k) {
        const int at = x + (width - 1) * k / ticks;
        fill(p, at, y + barHeight, 1, 5, ink);
        const double value = low + (high - low) * double(k) / double(ticks);
        char label[16];
        std::snprintf(label, sizeof label, "%s%ld%s", difference && value > 0 ? "+" : "",
                      std::lround(value), !difference && k == ticks ? "+" : "");
        drawText(p, at - textWidth(label) / 2, y + barHeight + 8, label, ink);
    }
}

} // namespace

Raster rasterFor(std::uint64_t length) {
    Raster r;
    const std::uint64_t perRow = std::uint64_t(r.cellsPerRow);
    r.bytesPerCell =
        std::max<std::uint64_t>(1, (length + perRow * maxRows - 1) / (perRow * maxRows));
    r.rows = (length + r.bytesPerRow() - 1) / r.bytesPerRow();
    return r;
}

Colour costColour(double bits) {
    // Dark for cheap bytes, through purple and red to pale yellow for costly ones.
    static const Colour stops[] = {
        {0, 0, 4}, {87, 16, 110}, {188, 55, 84}, {249, 142, 9}, {252, 255, 164}};
    return along(stops, bits / topBits);
}

Colour differenceColour(double bits) {
    // Blue where the first map is cheaper, red where it is costlier, white alike.
    static const Colour stops[] = {{33, 102, 172}, {247, 247, 247}, {178, 24, 43}};
    return along(stops, (bits / topDifference + 1) / 2);
}

Picture drawCostPicture(const std::vector<std::string>& title, std::span<const Panel> panels) {
    std::uint64_t length = 0;
    for (const Panel& panel : panels) length = std::max<std::uint64_t>(length, panel.costs.size());
    const Raster r = rasterFor(length);
    const int cellHeight =
        int(std::clamp<std::uint64_t>(maxRows / std::max<std::uint64_t>(r.rows, 1), 1, 4));
    const int mapWidth = r.cellsPerRow * cellWidth;
    const int mapHeight = int(std::max<std::uint64_t>(r.rows, 1)) * cellHeight;
    const int panelWidth = mapWidth + 8 + stripWidth;
    const int scaleGap = 4 * charWidth; // room for the end labels of two scales side by side

    const int titleHeight = int(title.size()) * lineHeight + gap;
    const int captionHeight = 2 * lineHeight; // the caption, then the top axis
    const int mapTop = gap + titleHeight + captionHeight;
    const int scalesTop = mapTop + mapHeight + gap + lineHeight; // under the axis title
    const int scaleWidth = 360;
    bool anyDifference = false;
    for (const Panel& panel : panels) anyDifference = anyDifference || panel.difference;
    const int panelsWidth = int(panels.size()) * panelWidth + int(panels.size() - 1) * gap * 2;
    int width = gap + axisWidth + panelsWidth + gap;
    int titleWidth = 0;
    for (const std::string& line : title) titleWidth = std::max(titleWidth, textWidth(line));
    // The scales' titles reach past their bars: the difference scale's the furthest.
    const int scalesWidth = anyDifference ? gap * 2 + scaleWidth + scaleGap + 48 * charWidth
                                          : gap * 2 + scaleWidth + 2 * charWidth;
    width = std::max({width, gap * 2 + titleWidth, scalesWidth});
    const int height = scalesTop + 3 * lineHeight + 24 + gap;
    Picture p(width, height, background);

    int y = gap;
    for (const std::string& line : title) {
        drawText(p, gap, y, line, ink);
        y += lineHeight;
    }

    // The left axis: the offset where every labelled row starts, a label at
    // least 48 pixels from the next, on rows a power of two apart.
    std::uint64_t rowsPerTick = 1;
    while (rowsPerTick * std::uint64_t(cellHeight) < 48) rowsPerTick *= 2;
    const int axisRight = gap + axisWidth;
    for (std::uint64_t row = 0; row < r.rows; row += rowsPerTick) {
        const int at = mapTop + int(row) * cellHeight;
        fill(p, axisRight - 6, at, 5, 1, ink);
        const std::string label = offsetText(row * r.bytesPerRow());
        drawText(p, axisRight - 8 - textWidth(label),
                 at - (frqview::glyphHeight * frqview::textScale) / 2, label, ink);
    }
    drawText(p, gap, mapTop + mapHeight + 8, "offset (bytes)", ink);

    int left = axisRight;
    for (const Panel& panel : panels) {
        drawText(p, left, gap + titleHeight, panel.caption, ink);
        // The top axis: the offset within a row, at each quarter.
        for (int q = 0; q < 4; ++q) {
            const int at = left + q * mapWidth / 4;
            char label[32];
            std::snprintf(label, sizeof label, "+%s",
                          offsetText(std::uint64_t(q) * r.bytesPerRow() / 4).c_str());
            drawText(p, at, mapTop - lineHeight + 2, label, faint);
            fill(p, at, mapTop - 4, 1, 4, ink);
        }
        const int stripLeft = left + mapWidth + 8;
        for (std::uint64_t row = 0; row < r.rows; ++row) {
            const int top = mapTop + int(row) * cellHeight;
            double rowSum = 0;
            int cells = 0;
            for (int cell = 0; cell < r.cellsPerRow; ++cell) {
                double mean = 0;
                if (!cellMean(panel.costs, r, row, cell, mean)) break;
                rowSum += mean;
                ++cells;
                fill(p, left + cell * cellWidth, top, cellWidth, cellHeight,
                     panel.difference ? differenceColour(mean) : costColour(mean));
            }
            if (cells == 0) continue;
            // The row's mean as a bar from the strip's middle (a difference) or its left.
            const double mean = rowSum / cells;
            if (panel.difference) {
                const int half = stripWidth / 2;
                const int bar =
                    int(std::lround(std::clamp(mean / stripDifference, -1.0, 1.0) * half));
                // Full colour: a mean difference is small, and its pale cell colour
                // would hardly show.
                fill(p, stripLeft + half + std::min(bar, 0), top, std::abs(bar), cellHeight,
                     differenceColour(mean < 0 ? -topDifference : topDifference));
            } else {
                const int bar = int(std::lround(std::clamp(mean / topBits, 0.0, 1.0) * stripWidth));
                fill(p, stripLeft, top, bar, cellHeight, costColour(mean));
            }
        }
        // The strip's frame and its middle or start, so the bars have a base.
        fill(p, stripLeft + (panel.difference ? stripWidth / 2 : 0), mapTop, 1, mapHeight, faint);
        drawText(p, stripLeft, mapTop + mapHeight + 8, "row mean", ink);
        // The strip's own scale over it.
        const char* ends[2] = {panel.difference ? "-1" : "0", panel.difference ? "+1" : "12"};
        drawText(p, stripLeft, mapTop - lineHeight + 2, ends[0], faint);
        drawText(p, stripLeft + stripWidth - textWidth(ends[1]), mapTop - lineHeight + 2, ends[1],
                 faint);
        left += panelWidth + gap * 2;
    }

    drawScale(p, gap, scalesTop, scaleWidth, "bits per byte", false);
    if (anyDifference)
        drawScale(p, gap + scaleWidth + scaleGap, scalesTop, scaleWidth,
                  "difference, bits per byte (blue: first cheaper)", true);
    return p;
}

} // namespace zemcost
