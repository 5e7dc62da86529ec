/*
 * Binds Mesa's offscreen OpenGL at run time and draws into memory the object owns. The constructor
 * makes a context current over that memory, capture() flushes finished drawing into it, and the
 * destructor needs the context still current for its last glFinish.
 */
#include "replay/offscreen_context.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

// Before osmesa.h, which brings in gl.h without the extension prototypes.
#include "render/gl.h"

#include <GL/osmesa.h>

namespace {

struct Mesa {
    decltype(&OSMesaCreateContextExt) create;
    decltype(&OSMesaMakeCurrent) make_current;
    decltype(&OSMesaDestroyContext) destroy;
    decltype(&OSMesaGetProcAddress) entry_point;
};

const Mesa& mesa()
{
    // Runs once, on the first call. If it throws, the static stays unset and the next call tries
    // again. The library handle is not closed, so the pointers stay valid.
    static const Mesa loaded = [] {
        void* library = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("cannot load Mesa's offscreen OpenGL: ") + dlerror());
        const auto find = [library](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
            if (!entry)
                throw std::runtime_error(std::string("Mesa's offscreen OpenGL lacks ") + name);
        };
        Mesa m{};
        find(m.create, "OSMesaCreateContextExt");
        find(m.make_current, "OSMesaMakeCurrent");
        find(m.destroy, "OSMesaDestroyContext");
        find(m.entry_point, "OSMesaGetProcAddress");
        return m;
    }();
    return loaded;
}

}  // namespace

OffscreenContext::EntryPoint OffscreenContext::entry_point(const char* name) { return mesa().entry_point(name); }

// Four bytes a pixel, 24 depth bits, no stencil or accumulation. Mesa keeps the buffer's address,
// so the vector must not be resized while the context lives.
OffscreenContext::OffscreenContext(int width, int height) : buffer_(static_cast<std::size_t>(width) * height * 4)
{
    OSMesaContext ctx = mesa().create(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (!ctx)
        throw std::runtime_error("cannot create an offscreen OpenGL context");
    if (!mesa().make_current(ctx, buffer_.data(), GL_UNSIGNED_BYTE, width, height)) {
        // A constructor that throws gets no destructor call, so the context is released here.
        mesa().destroy(ctx);
        throw std::runtime_error("cannot make the offscreen OpenGL context current");
    }
    context_ = ctx;
}

OffscreenContext::~OffscreenContext()
{
    // Mesa crashes destroying a context with drawing still queued.
    glFinish();
    mesa().destroy(static_cast<OSMesaContext>(context_));
}

void OffscreenContext::capture()
{
    // Mesa copies into our buffer when it finishes with the window bound.
    GLint draw_binding = 0;
    // Remembered so that drawing goes on into the same framebuffer after the capture.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_binding);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glFinish();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_binding));
}
