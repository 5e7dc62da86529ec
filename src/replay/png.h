#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes an RGB PNG from RGBA rows stored bottom row first, as OpenGL reads them.
bool write_png(const std::string& path, const std::vector<std::uint8_t>& rgba, int width, int height);
