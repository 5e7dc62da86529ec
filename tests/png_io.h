#pragma once

#include <string>
#include <vector>

struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // top row first
};

// Reads an 8-bit RGB or RGBA PNG; an empty image on failure.
Image read_png(const std::string& path);
bool write_png_rgb(const std::string& path, const Image& image);
