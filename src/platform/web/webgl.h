// What the page's front end asks of the WebGL side beyond the OpenGL calls
// the renderer makes.
#pragma once

// Makes the canvas's WebGL 2 context, the picture's size; false if the
// browser gives none.
bool web_gl_open();
// Returns once the rasteriser has drawn everything asked of it: the
// timedemo's frame ends there.
void web_gl_finish();
