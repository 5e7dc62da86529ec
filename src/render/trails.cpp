#include "render/trails.h"

#include <cstring>

#include "render/gl.h"
#include "render/render.h"
#include "render/seam.h"

namespace {

GLuint canvas = 0;
constexpr GLint width = kPictureWidth, height = kPictureHeight;
int window_width = kPictureWidth, window_height = kPictureHeight;
Scaling scaling = Scaling::Smooth;

bool has_framebuffer_objects()
{
    GLint major = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    if (major >= 3)
        return true;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return extensions && std::strstr(extensions, "GL_ARB_framebuffer_object");
}

}  // namespace

// A pixel copy rather than glBlitFramebuffer: Mesa's softpipe fills the
// window with one flat colour when it blits after smoothed lines. The copy
// runs through the fragment stages, so they are turned off for it.
void copy_pixels_as_they_are()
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

namespace {

// The picture into its box in a window of another size, the bars black. A
// blit filters, which a pixel copy cannot. Where the whole-number factor
// holds, each pixel becomes a square of the window's: no filter is needed.
void scale_picture_to_window()
{
    const Box box = letterbox(window_width, window_height, scaling);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const bool whole = scaling == Scaling::WholeNumber && box.width % width == 0;
    glBlitFramebuffer(0, 0, width, height, box.x, box.y, box.x + box.width, box.y + box.height, GL_COLOR_BUFFER_BIT,
                      whole ? GL_NEAREST : GL_LINEAR);
}

}  // namespace

void vid_set_window_size(int new_width, int new_height)
{
    window_width = new_width;
    window_height = new_height;
}

void vid_set_scaling(Scaling new_scaling) { scaling = new_scaling; }

void trails_init()
{
    shown_init();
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

void vid_clear_picture()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void trails_present()
{
    if (canvas == 0) {
        vid_swap_buffers();
        return;
    }
    const bool as_drawn = shown_as_drawn();
    if (!as_drawn)
        glBindFramebuffer(GL_READ_FRAMEBUFFER, shown_picture(canvas));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (window_width == width && window_height == height)
        copy_pixels_as_they_are();
    else
        scale_picture_to_window();
    vid_swap_buffers();
    glBindFramebuffer(as_drawn ? GL_DRAW_FRAMEBUFFER : GL_FRAMEBUFFER, canvas);
}

void trails_unseen()
{
    if (canvas == 0)
        return;
    shown_unseen(canvas);
    glBindFramebuffer(GL_FRAMEBUFFER, canvas);
}

void vid_present_again()
{
    if (canvas != 0)
        trails_present();
}
