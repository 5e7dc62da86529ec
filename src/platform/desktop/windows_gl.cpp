// OpenGL past 1.1 on Windows. opengl32.dll exports only OpenGL 1.1; the
// driver hands out the later entry points the renderer uses (framebuffer
// objects, glWindowPos2i, glBlitFramebuffer) at run time, for the current
// context. These definitions look them up on first use. Where the driver
// lacks one, they all answer as a driver without framebuffer objects would:
// no names, never complete, so the renderer draws into the window as it
// does on such drivers.
#include <windows.h>

#include "render/gl.h"

namespace {

template <typename Pointer>
struct EntryPoint {
    const char* name;
    Pointer address = nullptr;
};

struct EntryPoints {
    EntryPoint<PFNGLGENRENDERBUFFERSPROC> gen_renderbuffers{"glGenRenderbuffers"};
    EntryPoint<PFNGLBINDRENDERBUFFERPROC> bind_renderbuffer{"glBindRenderbuffer"};
    EntryPoint<PFNGLRENDERBUFFERSTORAGEPROC> renderbuffer_storage{"glRenderbufferStorage"};
    EntryPoint<PFNGLDELETERENDERBUFFERSPROC> delete_renderbuffers{"glDeleteRenderbuffers"};
    EntryPoint<PFNGLGENFRAMEBUFFERSPROC> gen_framebuffers{"glGenFramebuffers"};
    EntryPoint<PFNGLBINDFRAMEBUFFERPROC> bind_framebuffer{"glBindFramebuffer"};
    EntryPoint<PFNGLFRAMEBUFFERRENDERBUFFERPROC> framebuffer_renderbuffer{"glFramebufferRenderbuffer"};
    EntryPoint<PFNGLCHECKFRAMEBUFFERSTATUSPROC> check_framebuffer_status{"glCheckFramebufferStatus"};
    EntryPoint<PFNGLDELETEFRAMEBUFFERSPROC> delete_framebuffers{"glDeleteFramebuffers"};
    EntryPoint<PFNGLWINDOWPOS2IPROC> window_pos_2i{"glWindowPos2i"};
    EntryPoint<PFNGLBLITFRAMEBUFFERPROC> blit_framebuffer{"glBlitFramebuffer"};
    bool complete = false;
};

template <typename Pointer>
bool look_up(EntryPoint<Pointer>& entry)
{
    const PROC found = wglGetProcAddress(entry.name);
    // Some drivers answer a miss with a small number rather than null.
    const auto value = reinterpret_cast<INT_PTR>(found);
    if (value >= -1 && value <= 3)
        return false;
    // Through the generic function type, as the entry point's own type is
    // known only here.
    entry.address = reinterpret_cast<Pointer>(reinterpret_cast<void (*)()>(found));
    return true;
}

// Looked up on first use: by then the game's context is current.
const EntryPoints& gl()
{
    static const EntryPoints entry_points = [] {
        EntryPoints e;
        e.complete = look_up(e.gen_renderbuffers) & look_up(e.bind_renderbuffer) &
                     look_up(e.renderbuffer_storage) & look_up(e.delete_renderbuffers) &
                     look_up(e.gen_framebuffers) & look_up(e.bind_framebuffer) &
                     look_up(e.framebuffer_renderbuffer) & look_up(e.check_framebuffer_status) &
                     look_up(e.delete_framebuffers) & look_up(e.window_pos_2i) &
                     look_up(e.blit_framebuffer);
        return e;
    }();
    return entry_points;
}

// Calls the entry point where the driver has them all.
template <typename Pointer, typename... Args>
void call(EntryPoint<Pointer> EntryPoints::*entry, Args... args)
{
    if (gl().complete)
        (gl().*entry).address(args...);
}

// New names, or none (0) where the driver lacks framebuffer objects.
template <typename Pointer>
void generate(EntryPoint<Pointer> EntryPoints::*entry, GLsizei n, GLuint* names)
{
    if (gl().complete) {
        (gl().*entry).address(n, names);
        return;
    }
    for (GLsizei i = 0; i < n; ++i)
        names[i] = 0;
}

}  // namespace

void APIENTRY glGenRenderbuffers(GLsizei n, GLuint* names) { generate(&EntryPoints::gen_renderbuffers, n, names); }

void APIENTRY glBindRenderbuffer(GLenum target, GLuint name) { call(&EntryPoints::bind_renderbuffer, target, name); }

void APIENTRY glRenderbufferStorage(GLenum target, GLenum format, GLsizei width, GLsizei height)
{
    call(&EntryPoints::renderbuffer_storage, target, format, width, height);
}

void APIENTRY glDeleteRenderbuffers(GLsizei n, const GLuint* names)
{
    call(&EntryPoints::delete_renderbuffers, n, names);
}

void APIENTRY glGenFramebuffers(GLsizei n, GLuint* names) { generate(&EntryPoints::gen_framebuffers, n, names); }

void APIENTRY glBindFramebuffer(GLenum target, GLuint name) { call(&EntryPoints::bind_framebuffer, target, name); }

void APIENTRY glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffer_target,
                                        GLuint renderbuffer)
{
    call(&EntryPoints::framebuffer_renderbuffer, target, attachment, renderbuffer_target, renderbuffer);
}

// Never complete without the entry points, so the renderer draws into the window.
GLenum APIENTRY glCheckFramebufferStatus(GLenum target)
{
    return gl().complete ? gl().check_framebuffer_status.address(target) : 0;
}

void APIENTRY glDeleteFramebuffers(GLsizei n, const GLuint* names)
{
    call(&EntryPoints::delete_framebuffers, n, names);
}

void APIENTRY glWindowPos2i(GLint x, GLint y) { call(&EntryPoints::window_pos_2i, x, y); }

void APIENTRY glBlitFramebuffer(GLint x0, GLint y0, GLint x1, GLint y1, GLint to_x0, GLint to_y0, GLint to_x1,
                                GLint to_y1, GLbitfield mask, GLenum filter)
{
    call(&EntryPoints::blit_framebuffer, x0, y0, x1, y1, to_x0, to_y0, to_x1, to_y1, mask, filter);
}
