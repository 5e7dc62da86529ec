// Drawing as a counter, for tests of start-up and the loop without OpenGL.
#include "fake_platform.h"
#include "render/render.h"

void vid_init_state() { fake::platform.log.emplace_back("init_state"); }

void draw()
{
    ++fake::platform.frames;
    if (fake::platform.on_draw)
        fake::platform.on_draw();
}

// A frame not presented is still a frame drawn.
void draw_unshown() { draw(); }

void skip_frame() { fake::platform.log.emplace_back("skip_frame"); }
