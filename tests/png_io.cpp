/*
 * Reads and writes PNG files as tightly packed 8-bit RGB through libpng's simplified API.
 */
#include "png_io.h"

#include <png.h>

#include <cstring>

Image read_png(const std::string& path)
{
    png_image png;
    // libpng wants the structure zeroed and its version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return {};
    // Set once the header is read and before the size is taken: PNG_IMAGE_SIZE depends on the
    // format, so a 2 by 2 picture needs 12 bytes.
    png.format = PNG_FORMAT_RGB;
    Image image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    return image;
}

bool write_png_rgb(const std::string& path, const Image& image)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}
