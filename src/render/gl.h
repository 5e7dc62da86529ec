// OpenGL with the framebuffer-object entry points declared. The render code
// links no GL library itself: each front end links the one it runs on.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
