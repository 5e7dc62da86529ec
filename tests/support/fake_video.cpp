// Drawing as a counter, for tests of the core without OpenGL.
#include "fake_platform.h"

void vid_init_state() { fake::platform.log.emplace_back("init_state"); }

void draw()
{
    ++fake::platform.frames;
    if (fake::platform.on_draw)
        fake::platform.on_draw();
}
