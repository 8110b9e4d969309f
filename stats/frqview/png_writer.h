// Writing a picture as a PNG file through libpng: 8-bit RGB, not interlaced,
// at the strongest compression, since the pictures are small and written once.
#pragma once

#include "stats/frqview/heat_map.h"

#include <cstdio>

namespace frqview {

// Writes `picture` as a complete PNG to `out`; returns 0 or the errno value of
// the failure (EIO when the cause is not known, ENOMEM when libpng could not
// start). libpng's warnings are not printed.
int writePng(std::FILE* out, const Picture& picture);

} // namespace frqview
