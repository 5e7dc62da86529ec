/*
 * Writes a picture through libpng, turning it upright by row pointers rather than by copying
 * pixels, and returns false when the file cannot be opened or libpng reports an error.
 */
#include "replay/png.h"

#include <png.h>

#include <cstdio>
#include <memory>

bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failures, as info is also null when png is; the destroy call accepts a null png.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // For a height of 480, row 0 points at stored row 479.
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] =
            const_cast<png_bytep>(&rgba[static_cast<std::size_t>(height - 1 - y) * width * 4]);
    // libpng's errors jump back here. The file and rows are declared earlier, so their destructors
    // still run on return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_filler(png, 0, PNG_FILLER_AFTER);  // our rows carry an alpha byte to drop
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
