// OpenGL past 1.1 on Windows. opengl32.dll exports only OpenGL 1.1; the
// driver hands out the later entry points the renderer uses (framebuffer
// objects, glWindowPos2i) at run time, for the current context. These
// definitions look them up on first use. Where the driver lacks one, they all
// answer as a driver without framebuffer objects would: no names, never
// complete, so the renderer draws into the window as it does on such drivers.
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
                     look_up(e.delete_framebuffers) & look_up(e.window_pos_2i);
        return e;
    }();
    return entry_points;
}

void no_names(GLsizei n, GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i)
        names[i] = 0;
}

}  // namespace

void APIENTRY glGenRenderbuffers(GLsizei n, GLuint* names)
{
    if (gl().complete)
        gl().gen_renderbuffers.address(n, names);
    else
        no_names(n, names);
}

void APIENTRY glBindRenderbuffer(GLenum target, GLuint name)
{
    if (gl().complete)
        gl().bind_renderbuffer.address(target, name);
}

void APIENTRY glRenderbufferStorage(GLenum target, GLenum format, GLsizei width, GLsizei height)
{
    if (gl().complete)
        gl().renderbuffer_storage.address(target, format, width, height);
}

void APIENTRY glDeleteRenderbuffers(GLsizei n, const GLuint* names)
{
    if (gl().complete)
        gl().delete_renderbuffers.address(n, names);
}

void APIENTRY glGenFramebuffers(GLsizei n, GLuint* names)
{
    if (gl().complete)
        gl().gen_framebuffers.address(n, names);
    else
        no_names(n, names);
}

void APIENTRY glBindFramebuffer(GLenum target, GLuint name)
{
    if (gl().complete)
        gl().bind_framebuffer.address(target, name);
}

void APIENTRY glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffer_target,
                                        GLuint renderbuffer)
{
    if (gl().complete)
        gl().framebuffer_renderbuffer.address(target, attachment, renderbuffer_target, renderbuffer);
}

GLenum APIENTRY glCheckFramebufferStatus(GLenum target)
{
    return gl().complete ? gl().check_framebuffer_status.address(target) : 0;
}

void APIENTRY glDeleteFramebuffers(GLsizei n, const GLuint* names)
{
    if (gl().complete)
        gl().delete_framebuffers.address(n, names);
}

void APIENTRY glWindowPos2i(GLint x, GLint y)
{
    if (gl().complete)
        gl().window_pos_2i.address(x, y);
}
