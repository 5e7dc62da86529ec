#include "replay/offscreen_context.h"

#include <stdexcept>

// Before osmesa.h, which brings in gl.h without the extension prototypes.
#include "render/gl.h"

#include <GL/osmesa.h>

OffscreenContext::OffscreenContext(int width, int height) : buffer_(static_cast<std::size_t>(width) * height * 4)
{
    OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx)
        throw std::runtime_error("cannot create an offscreen OpenGL context");
    if (!OSMesaMakeCurrent(ctx, buffer_.data(), GL_UNSIGNED_BYTE, width, height)) {
        OSMesaDestroyContext(ctx);
        throw std::runtime_error("cannot make the offscreen OpenGL context current");
    }
    context_ = ctx;
}

OffscreenContext::~OffscreenContext()
{
    // Mesa crashes destroying a context with drawing still queued.
    glFinish();
    OSMesaDestroyContext(static_cast<OSMesaContext>(context_));
}

void OffscreenContext::capture()
{
    // Mesa copies into our buffer when it finishes with the window bound.
    GLint draw_binding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glFinish();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
}
