// The OpenGL the replay and the verifier link: every entry point the renderer
// and the replay call, in the program itself. Until a real OpenGL is handed
// to it, each call draws nothing and each query answers as a context with
// framebuffer objects would, so the frame code runs whole with no driver
// loaded; once one is handed to it, every call goes to that one.
#pragma once

// Looks up an OpenGL entry point by name, as OSMesaGetProcAddress does.
using GlLookup = void (*(*)(const char* name))();

// From now on every call goes to the OpenGL `lookup` finds; false, and still
// drawing nothing, if it lacks one of them.
bool gl_forward(GlLookup lookup);
