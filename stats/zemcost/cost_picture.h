// The picture of a cost map: the file drawn as a raster of its bytes, one row
// per fixed stretch, each cell coloured by the bits its bytes cost.
//
// A file of any length fits one picture: when it has more bytes than rows of
// 256 cells can show at about 600 rows, every cell stands for the mean of a group
// of bytes. Beside each raster a strip shows every row's mean as a bar, the left
// axis gives the offset where each labelled row starts and the top axis the
// offset within a row. Two maps (two settings, or two files) are drawn side by
// side with their difference, on a scale of its own. The drawing goes into
// frqview's RGB raster and PNG writer, with its font doubled, so the picture is
// the same bytes on every machine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stats/frqview/heat_map.h"

namespace zemcost {

// The colour scale of costs runs from 0 to this many bits a byte; costlier
// cells take its top colour.
inline constexpr double topBits = 12.0;
// The difference scale runs from minus to plus this many bits a byte.
inline constexpr double topDifference = 4.0;

struct Panel {
    std::string caption; // what the panel shows: file or settings, and its rate
    std::span<const float> costs;
    bool difference = false; // a difference of two maps, on the diverging scale
};

// How the bytes fall into cells: `bytesPerCell` consecutive bytes a cell,
// `cellsPerRow` cells a row.
struct Raster {
    std::uint64_t bytesPerCell = 1;
    int cellsPerRow = 256;
    std::uint64_t rows = 0;
    std::uint64_t bytesPerRow() const { return bytesPerCell * std::uint64_t(cellsPerRow); }
};
Raster rasterFor(std::uint64_t length);

// The colour of a cost, and of a difference.
frqview::Colour costColour(double bits);
frqview::Colour differenceColour(double bits);

// Draws `panels` side by side under the title lines.
frqview::Picture drawCostPicture(const std::vector<std::string>& title,
                                 std::span<const Panel> panels);

} // namespace zemcost
