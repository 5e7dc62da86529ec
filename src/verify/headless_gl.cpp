/*
 * Defines the GL functions itself, so that rendering code can run with no driver. At first the
 * plain calls do nothing, and the ones that need an answer work from a small record kept here.
 * Once gl_forward succeeds, every call goes to the entry it looked up, and nothing here switches
 * back. State recorded before the switch is not replayed to the driver.
 */
#include "verify/headless_gl.h"

#include <algorithm>
#include <vector>

#include "render/gl.h"

namespace {

// One pointer for each GL function. The list in headless_gl_calls.h is expanded three times, as
// members here, as lookups in gl_forward and as definitions below, so a call added there needs no
// other change. Those written out by hand need an answer or a record without a driver, and must be
// added in all three places: a member that gl_forward does not look up stays null unnoticed.
struct Entries {
#define BITROT_GL(name, params, args) decltype(&::name) name = nullptr;
#include "verify/headless_gl_calls.h"
#undef BITROT_GL
    decltype(&::glEnable) glEnable = nullptr;
    decltype(&::glDisable) glDisable = nullptr;
    decltype(&::glIsEnabled) glIsEnabled = nullptr;
    decltype(&::glGetIntegerv) glGetIntegerv = nullptr;
    decltype(&::glGetString) glGetString = nullptr;
    decltype(&::glCheckFramebufferStatus) glCheckFramebufferStatus = nullptr;
    decltype(&::glGenFramebuffers) glGenFramebuffers = nullptr;
    decltype(&::glGenRenderbuffers) glGenRenderbuffers = nullptr;
    decltype(&::glBindFramebuffer) glBindFramebuffer = nullptr;
};

Entries real;
bool forwarding = false;

// What the context without a driver remembers, so that what the renderer
// asks of it (is blending on, which framebuffer is bound, are framebuffer
// objects there) is answered as Mesa's llvmpipe answers it.
std::vector<GLenum> enabled;
// 0 is GL's default framebuffer, bound until another is.
GLuint draw_framebuffer = 0;
// Starts at 1 because GL reserves 0. Framebuffers and renderbuffers share the counter: two
// framebuffers get 1 and 2, and a renderbuffer after them 3.
GLuint next_name = 1;

void hand_out_names(GLsizei n, GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i)
        names[i] = next_name++;
}

}  // namespace

// Fills a local table first and takes it over only when each lookup gave an entry. A failure
// therefore leaves the current behaviour as it was, and no forwarded call can meet a null pointer.
bool gl_forward(GlLookup lookup)
{
    Entries found;
    bool whole = true;
    const auto look_up = [&](auto& entry, const char* name) {
        // decltype(entry) is a reference to the member, so the reference is stripped to get the
        // function pointer type to cast to.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(lookup(name));
        whole = whole && entry != nullptr;
    };
#define BITROT_GL(name, params, args) look_up(found.name, #name);
#include "verify/headless_gl_calls.h"
#undef BITROT_GL
    look_up(found.glEnable, "glEnable");
    look_up(found.glDisable, "glDisable");
    look_up(found.glIsEnabled, "glIsEnabled");
    look_up(found.glGetIntegerv, "glGetIntegerv");
    look_up(found.glGetString, "glGetString");
    look_up(found.glCheckFramebufferStatus, "glCheckFramebufferStatus");
    look_up(found.glGenFramebuffers, "glGenFramebuffers");
    look_up(found.glGenRenderbuffers, "glGenRenderbuffers");
    look_up(found.glBindFramebuffer, "glBindFramebuffer");
    if (!whole)
        return false;
    real = found;
    forwarding = true;
    return true;
}

extern "C" {

// `params` and `args` bring their own parentheses, which makes `real.name args` a complete call.
#define BITROT_GL(name, params, args) \
    void name params                  \
    {                                 \
        if (forwarding)               \
            real.name args;           \
    }
#include "verify/headless_gl_calls.h"
#undef BITROT_GL

void glEnable(GLenum cap)
{
    if (forwarding)
        return real.glEnable(cap);
    // Kept once however often it is enabled, since a capability is a flag and not a count: two
    // glEnable calls and one glDisable leave it off.
    if (std::find(enabled.begin(), enabled.end(), cap) == enabled.end())
        enabled.push_back(cap);
}

void glDisable(GLenum cap)
{
    if (forwarding)
        return real.glDisable(cap);
    enabled.erase(std::remove(enabled.begin(), enabled.end(), cap), enabled.end());
}

GLboolean glIsEnabled(GLenum cap)
{
    if (forwarding)
        return real.glIsEnabled(cap);
    return std::find(enabled.begin(), enabled.end(), cap) != enabled.end() ? GL_TRUE : GL_FALSE;
}

void glGetIntegerv(GLenum name, GLint* value)
{
    if (forwarding)
        return real.glGetIntegerv(name, value);
    // Writes a single integer whatever the name, and 0 for names not listed. The version numbers
    // agree with the GL_VERSION text in glGetString, so change them together.
    switch (name) {
    case GL_MAJOR_VERSION: *value = 4; break;
    case GL_MINOR_VERSION: *value = 5; break;
    case GL_DRAW_FRAMEBUFFER_BINDING: *value = static_cast<GLint>(draw_framebuffer); break;
    default: *value = 0; break;
    }
}

const GLubyte* glGetString(GLenum name)
{
    if (forwarding)
        return real.glGetString(name);
    const char* text = nullptr;
    switch (name) {
    case GL_VENDOR: text = "bitrot"; break;
    case GL_RENDERER: text = "none (nothing is drawn)"; break;
    case GL_VERSION: text = "4.5 (Compatibility Profile)"; break;
    case GL_EXTENSIONS: text = "GL_ARB_framebuffer_object"; break;
    // Other names give a null pointer.
    default: break;
    }
    return reinterpret_cast<const GLubyte*>(text);
}

GLenum glCheckFramebufferStatus(GLenum target)
{
    if (forwarding)
        return real.glCheckFramebufferStatus(target);
    // Whatever is attached counts as complete, as nothing is drawn into it.
    return GL_FRAMEBUFFER_COMPLETE;
}

void glGenFramebuffers(GLsizei n, GLuint* names)
{
    if (forwarding)
        return real.glGenFramebuffers(n, names);
    hand_out_names(n, names);
}

void glGenRenderbuffers(GLsizei n, GLuint* names)
{
    if (forwarding)
        return real.glGenRenderbuffers(n, names);
    hand_out_names(n, names);
}

void glBindFramebuffer(GLenum target, GLuint framebuffer)
{
    if (forwarding)
        return real.glBindFramebuffer(target, framebuffer);
    // GL_FRAMEBUFFER binds for both drawing and reading. A bind for reading alone leaves the draw
    // binding that glGetIntegerv reports unchanged.
    if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER)
        draw_framebuffer = framebuffer;
}

}  // extern "C"
