#include "render/trails.h"

#include <cstring>

#include "render/gl.h"
#include "render/seam.h"

namespace {

GLuint canvas = 0;
GLint width = 0, height = 0;

bool has_framebuffer_objects()
{
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (major >= 3)
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_ARB_framebuffer_object");
}

// A pixel copy rather than glBlitFramebuffer: Mesa's softpipe fills the
// window with one flat colour when it blits after smoothed lines. The copy
// runs through the fragment stages, so they are turned off for it.
void copy_picture_to_window()
{
    const GLboolean blending = glIsEnabled(GL_BLEND);
    const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glWindowPos2i(0, 0);
    glCopyPixels(0, 0, width, height, GL_COLOR);
    if (blending)
        glEnable(GL_BLEND);
    if (depth_test)
        glEnable(GL_DEPTH_TEST);
    if (texturing)
        glEnable(GL_TEXTURE_2D);
}

}  // namespace

void trails_init()
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    width = viewport[2];
    height = viewport[3];
    if (!has_framebuffer_objects())
        return;
    GLuint buffers[2];
    glGenRenderbuffers(2, buffers);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glGenFramebuffers(1, &canvas);
    glBindFramebuffer(GL_FRAMEBUFFER, canvas);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &canvas);
        glDeleteRenderbuffers(2, buffers);
        canvas = 0;
        return;
    }
    // New storage holds no picture yet; start from black as a fresh window does.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

bool trails_offscreen() { return canvas != 0; }

void trails_present()
{
    if (canvas == 0) {
        vid_swap_buffers();
        return;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    copy_picture_to_window();
    vid_swap_buffers();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, canvas);
}
