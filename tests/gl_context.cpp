/*
 * Reads pixels back from the offscreen context, from its captured picture or from the bound
 * framebuffer, turning a y counted from the top into OpenGL's bottom-up rows.
 */
#include "gl_context.h"

#include "render/gl.h"
#include "render/render.h"

Pixel OffscreenGL::window(int x, int y)
{
    capture();
    return captured(x, y);
}

Pixel OffscreenGL::captured(int x, int y) const
{
    const auto& pixels = context_.pixels();
    // y = 0 is the last row stored, y = kPictureHeight - 1 the first.
    const std::size_t row = static_cast<std::size_t>(kPictureHeight - 1 - y);
    const unsigned char* p = &pixels[(row * kPictureWidth + static_cast<std::size_t>(x)) * 4];
    return {p[0], p[1], p[2]};
}

Pixel OffscreenGL::current(int x, int y)
{
    unsigned char p[4];
    glReadPixels(x, kPictureHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

void OffscreenGL::wipe_window(float r, float g, float b)
{
    // Only the draw binding moves to the window and back, so the caller's framebuffer is bound
    // again afterwards.
    GLint draw_binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
}
