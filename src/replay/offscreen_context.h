// An offscreen OpenGL context on Mesa, the picture's size unless told
// otherwise. Its buffer plays the window: presenting a frame copies into it.
// Mesa is loaded when the first context is made, so a program that makes
// none never loads it.
#pragma once

#include <cstdint>
#include <vector>

#include "render/render.h"

class OffscreenContext {
public:
    // An OpenGL entry point of Mesa's, by name.
    using EntryPoint = void (*)();
    static EntryPoint entry_point(const char* name);

    // Creates the context and makes it current; throws std::runtime_error.
    explicit OffscreenContext(int width = kPictureWidth, int height = kPictureHeight);
    ~OffscreenContext();
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    // Finishes drawing and brings the window's picture up to date.
    void capture();
    // RGBA rows of the picture, bottom row first, after capture().
    const std::vector<std::uint8_t>& pixels() const { return buffer_; }

private:
    std::vector<std::uint8_t> buffer_;
    void* context_;
};
