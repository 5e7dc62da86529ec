#include "gl_context.h"

#include <stdexcept>

// Before osmesa.h, which brings in gl.h without the extension prototypes.
#include "render/gl.h"

#include <GL/osmesa.h>

OffscreenGL::OffscreenGL() : buffer_(static_cast<std::size_t>(kWidth) * kHeight * 4)
{
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx || !OSMesaMakeCurrent(ctx, buffer_.data(), GL_UNSIGNED_BYTE, kWidth, kHeight))
        throw std::runtime_error("no offscreen OpenGL context");
    context_ = ctx;
}

OffscreenGL::~OffscreenGL()
{
    // Mesa crashes destroying a context with drawing still queued.
    glFinish();
    OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

void OffscreenGL::capture()
{
    // Mesa copies into our buffer when it finishes with the window bound.
    GLint draw_binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glFinish();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
}

Pixel OffscreenGL::window(int x, int y)
{
    capture();
    return captured(x, y);
}

Pixel OffscreenGL::captured(int x, int y) const
{
    const std::uint8_t* p = &buffer_[(static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 4];
    return {p[0], p[1], p[2]};
}

Pixel OffscreenGL::current(int x, int y)
{
    std::uint8_t p[4];
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

void OffscreenGL::wipe_window(float r, float g, float b)
{
    GLint draw_binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
}
