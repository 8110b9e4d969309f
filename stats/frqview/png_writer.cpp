// libpng reports errors by longjmp back to the setjmp of the writing function,
// so that function holds nothing that a skipped destructor would leak: the
// picture stays with the caller and the rows are handed over one at a time.
#include "stats/frqview/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>

namespace frqview {
namespace {

void ignoreWarning(png_structp, png_const_charp) {}

// Stops the write through libpng's own longjmp; its message is not printed,
// since the caller reports the failure as a write error of the file.
[[noreturn]] void stopOnError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

} // namespace

int writePng(std::FILE* out, const Picture& picture) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, stopOnError, ignoreWarning);
    if (!png) return ENOMEM;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    errno = 0;
    if (setjmp(png_jmpbuf(png))) {
        const int error = errno != 0 ? errno : EIO;
        png_destroy_write_struct(&png, &info);
        return error;
    }
    png_init_io(png, out);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, picture.rgb.data() + stride * static_cast<std::size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // libpng hands the bytes to stdio; a failure stdio met shows on the stream.
    if (std::ferror(out)) return errno != 0 ? errno : EIO;
    return 0;
}

} // namespace frqview
