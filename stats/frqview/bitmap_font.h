// A 5 x 7 pixel font for the labels of frqview's pictures.
//
// The labels are short (hex numbers, single characters, a few title lines), so
// a fixed-size bitmap font drawn pixel by pixel is all they need; it keeps the
// picture the same on every machine and the program free of font libraries.
// The picture draws each pixel as a square (heat_map.h's textScale), so the
// glyphs stay crisp at a size that reads at 100 % zoom.
// Each glyph is seven rows of five pixels, the top row first; bit 4 of a row is
// its leftmost pixel.
#pragma once

#include <array>
#include <cstdint>

namespace frqview {

inline constexpr int glyphWidth = 5;
inline constexpr int glyphHeight = 7;
// A glyph and the blank column after it.
inline constexpr int glyphAdvance = glyphWidth + 1;

using Glyph = std::array<std::uint8_t, glyphHeight>;

// The glyph of a printable ASCII character (0x20 to 0x7E); any other value
// gives a hollow box, so an unknown character is visible rather than missing.
const Glyph& glyphOf(char c);

} // namespace frqview
