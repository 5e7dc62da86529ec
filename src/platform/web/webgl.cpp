// The OpenGL the renderer calls, over WebGL 2, for the web build: only those
// calls, so one it does not know fails the link (Emscripten's own GL library
// is not linked). The fixed-function state lives here: matrix stacks, the
// current colour, immediate mode and the client vertex array.
//
// WebGL draws neither wide nor smooth lines, so every line becomes a quad in
// window space, clipped at the near and far planes first, whose edges fade
// over a pixel as a smoothed line's do: the fragment shader computes the
// coverage from the distance to the segment. Quads (the floor, the fade) are
// two triangles that WebGL clips itself; WebGL has no polygon smoothing, and
// the desktop's software renderer smooths no polygons either, so they are
// drawn plain. The persistent picture lives in a framebuffer object as on
// the desktop; the pixel copy to the window is a framebuffer blit.
#include <emscripten.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/web/webgl.h"

#include "render/gl.h"
#include "render/render.h"

namespace {

using Matrix = std::array<float, 16>;  // column-major, as OpenGL's

constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r{};
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = sum;
        }
    return r;
}

std::vector<Matrix> modelview_stack{kIdentity};
std::vector<Matrix> projection_stack{kIdentity};
GLenum matrix_mode = GL_MODELVIEW;

Matrix& current_matrix() { return (matrix_mode == GL_PROJECTION ? projection_stack : modelview_stack).back(); }
void apply(const Matrix& m) { current_matrix() = multiply(current_matrix(), m); }

struct Colour {
    float r = 1, g = 1, b = 1, a = 1;
};

struct Vertex {
    float x, y, z;
    Colour colour;
};

// What each corner of a drawn quad carries to the shaders: its clip-space
// position, its colour, and for lines where it lies across and along the
// segment in pixels with the line's half width and length (a negative half
// width marks a triangle, drawn without fading).
struct Corner {
    float x, y, z, w;
    float r, g, b, a;
    float across, along, half_width, length;
};

Colour current_colour;
float line_width = 1;
GLenum primitive = 0;
std::vector<Vertex> immediate;
const float* client_vertices = nullptr;
std::vector<Corner> corners;

bool blending = false, depth_test = false, texturing = false;

struct Clip {
    float x, y, z, w;
};

Clip to_clip(const Matrix& m, float x, float y, float z)
{
    return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
            m[2] * x + m[6] * y + m[10] * z + m[14], m[3] * x + m[7] * y + m[11] * z + m[15]};
}

Clip mix(const Clip& a, const Clip& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

Colour mix(const Colour& a, const Colour& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Cuts the segment to the part where `distance` (a plane's, linear in clip
// space) is not negative; false if nothing is left.
bool clip_to(Clip& a, Colour& ca, Clip& b, Colour& cb, float (*distance)(const Clip&))
{
    const float da = distance(a), db = distance(b);
    if (da < 0 && db < 0)
        return false;
    if (da < 0) {
        const float t = da / (da - db);
        a = mix(a, b, t);
        ca = mix(ca, cb, t);
    } else if (db < 0) {
        const float t = db / (db - da);
        b = mix(b, a, t);
        cb = mix(cb, ca, t);
    }
    return true;
}

void add_line(const Matrix& m, const Vertex& v0, const Vertex& v1)
{
    Clip a = to_clip(m, v0.x, v0.y, v0.z), b = to_clip(m, v1.x, v1.y, v1.z);
    Colour ca = v0.colour, cb = v1.colour;
    if (!clip_to(a, ca, b, cb, [](const Clip& c) { return c.z + c.w; }) ||
        !clip_to(a, ca, b, cb, [](const Clip& c) { return c.w - c.z; }))
        return;
    // Window coordinates of the ends, and the quad around the segment.
    const float ax = (a.x / a.w + 1) * kPictureWidth / 2, ay = (a.y / a.w + 1) * kPictureHeight / 2;
    const float bx = (b.x / b.w + 1) * kPictureWidth / 2, by = (b.y / b.w + 1) * kPictureHeight / 2;
    float dx = bx - ax, dy = by - ay;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 1e-6f) {
        dx /= length;
        dy /= length;
    } else {
        dx = 1;
        dy = 0;
    }
    const float half_width = line_width / 2;
    const float reach = half_width + 1;  // the fading edge's pixel
    const float az = a.z / a.w, bz = b.z / b.w;
    const auto corner = [&](float x, float y, float z, const Colour& c, float across, float along) {
        corners.push_back({x / kPictureWidth * 2 - 1, y / kPictureHeight * 2 - 1, z, 1, c.r, c.g, c.b, c.a, across,
                           along, half_width, length});
    };
    const float nx = -dy * reach, ny = dx * reach;
    corner(ax - dx + nx, ay - dy + ny, az, ca, reach, -1);
    corner(bx + dx + nx, by + dy + ny, bz, cb, reach, length + 1);
    corner(bx + dx - nx, by + dy - ny, bz, cb, -reach, length + 1);
    corner(ax - dx - nx, ay - dy - ny, az, ca, -reach, -1);
}

void add_quad(const Matrix& m, const Vertex* v)
{
    for (int i = 0; i < 4; ++i) {
        const Clip c = to_clip(m, v[i].x, v[i].y, v[i].z);
        corners.push_back({c.x, c.y, c.z, c.w, v[i].colour.r, v[i].colour.g, v[i].colour.b, v[i].colour.a, 0, 0,
                           -1, 0});
    }
}

}  // namespace

// The page's side: the WebGL 2 context on the game's canvas, one shader
// program for everything, one growing buffer of corners drawn as quads.
EM_JS(int, webgl_open, (int width, int height), {
    const canvas = Module['canvas'];
    const gl = canvas.getContext('webgl2', {antialias : false, alpha : false, depth : true, stencil : false,
                                            preserveDrawingBuffer : true});
    if (!gl)
        return 0;
    const compile = function(type, source) {
        const shader = gl.createShader(type);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
            throw new Error('shader: ' + gl.getShaderInfoLog(shader));
        return shader;
    };
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, '#version 300 es\n' +
        'in vec4 position; in vec4 colour; in vec4 edge;\n' +
        'out vec4 v_colour; out vec4 v_edge;\n' +
        'void main() { gl_Position = position; v_colour = colour; v_edge = edge; }\n'));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, '#version 300 es\nprecision highp float;\n' +
        'in vec4 v_colour; in vec4 v_edge; out vec4 colour;\n' +
        'void main() {\n' +
        '  float coverage = 1.0;\n' +
        '  if (v_edge.z >= 0.0)\n' +
        '    coverage = clamp(v_edge.z + 0.5 - abs(v_edge.x), 0.0, 1.0) *\n' +
        '               clamp(min(v_edge.y, v_edge.w - v_edge.y) + 0.5, 0.0, 1.0);\n' +
        '  colour = vec4(v_colour.rgb, v_colour.a * coverage);\n' +
        '}\n'));
    gl.bindAttribLocation(program, 0, 'position');
    gl.bindAttribLocation(program, 1, 'colour');
    gl.bindAttribLocation(program, 2, 'edge');
    gl.linkProgram(program);
    gl.useProgram(program);
    const vertices = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, vertices);
    for (let i = 0; i < 3; ++i) {
        gl.enableVertexAttribArray(i);
        gl.vertexAttribPointer(i, 4, gl.FLOAT, false, 48, 16 * i);
    }
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, gl.createBuffer());
    gl.viewport(0, 0, width, height);
    Module['webgl'] = {gl : gl, objects : [null], quadsIndexed : 0};
    return 1;
});

EM_JS(void, webgl_draw_quads, (const float* corners, int quads), {
    const w = Module['webgl'];
    const gl = w.gl;
    if (quads > w.quadsIndexed) {
        const indices = new Uint32Array(quads * 6);
        for (let q = 0; q < quads; ++q)
            indices.set([ 4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3 ], 6 * q);
        gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW);
        w.quadsIndexed = quads;
    }
    gl.bufferData(gl.ARRAY_BUFFER, HEAPF32.subarray(corners >> 2, (corners >> 2) + quads * 48), gl.STREAM_DRAW);
    gl.drawElements(gl.TRIANGLES, quads * 6, gl.UNSIGNED_INT, 0);
});

EM_JS(void, webgl_capability, (int capability, int on), {
    const gl = Module['webgl'].gl;
    if (on)
        gl.enable(capability);
    else
        gl.disable(capability);
});

EM_JS(void, webgl_call, (int what, int a, int b, int c, int d), {
    const w = Module['webgl'];
    const gl = w.gl;
    switch (what) {
    case 0: gl.depthMask(!!a); break;
    case 1: gl.blendFunc(a, b); break;
    case 2: gl.clear(a); break;
    case 3: w.objects.push(gl.createRenderbuffer()); break;
    case 4: w.objects.push(gl.createFramebuffer()); break;
    case 5: gl.bindRenderbuffer(a, w.objects[b]); break;
    case 6: gl.renderbufferStorage(a, b, c, d); break;
    case 7: gl.bindFramebuffer(a, w.objects[b]); break;
    case 8: gl.framebufferRenderbuffer(a, b, c, w.objects[d]); break;
    case 9: gl.deleteRenderbuffer(w.objects[a]); break;
    case 10: gl.deleteFramebuffer(w.objects[a]); break;
    }
});

// From the read framebuffer to the draw one; also the desktop's glCopyPixels.
EM_JS(void, webgl_blit, (int x0, int y0, int x1, int y1, int to_x0, int to_y0, int to_x1, int to_y1, int linear), {
    const gl = Module['webgl'].gl;
    gl.blitFramebuffer(x0, y0, x1, y1, to_x0, to_y0, to_x1, to_y1, gl.COLOR_BUFFER_BIT, linear ? gl.LINEAR : gl.NEAREST);
});

EM_JS(int, webgl_framebuffer_status, (int target), { return Module['webgl'].gl.checkFramebufferStatus(target); });

EM_JS(void, webgl_clear_colour, (float r, float g, float b, float a), { Module['webgl'].gl.clearColor(r, g, b, a); });

// Waits until the rasteriser has drawn what was asked: reading a pixel back
// cannot be answered before.
EM_JS(void, webgl_finish, (), {
    const gl = Module['webgl'].gl;
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
});

EM_JS(void, webgl_read_pixels, (int x, int y, int width, int height, unsigned char* pixels), {
    const gl = Module['webgl'].gl;
    gl.readPixels(x, y, width, height, gl.RGBA, gl.UNSIGNED_BYTE, HEAPU8.subarray(pixels, pixels + width * height * 4));
});

bool web_gl_open() { return webgl_open(kPictureWidth, kPictureHeight) != 0; }
void web_gl_finish() { webgl_finish(); }

namespace {

enum Call { DepthMask, BlendFunc, Clear, NewRenderbuffer, NewFramebuffer, BindRenderbuffer, RenderbufferStorage,
            BindFramebuffer, FramebufferRenderbuffer, DeleteRenderbuffer, DeleteFramebuffer };

int objects_made = 0;
int window_x = 0, window_y = 0;

void draw_corners()
{
    if (!corners.empty())
        webgl_draw_quads(&corners.front().x, static_cast<int>(corners.size() / 4));
    corners.clear();
}

}  // namespace

extern "C" {

void glEnable(GLenum capability)
{
    switch (capability) {
    case GL_BLEND: blending = true; break;
    case GL_DEPTH_TEST: depth_test = true; break;
    case GL_TEXTURE_2D: texturing = true; return;
    default: return;  // smoothing is always on; culling stays off
    }
    webgl_capability(static_cast<int>(capability), 1);
}

void glDisable(GLenum capability)
{
    switch (capability) {
    case GL_BLEND: blending = false; break;
    case GL_DEPTH_TEST: depth_test = false; break;
    case GL_TEXTURE_2D: texturing = false; return;
    default: return;
    }
    webgl_capability(static_cast<int>(capability), 0);
}

GLboolean glIsEnabled(GLenum capability)
{
    switch (capability) {
    case GL_BLEND: return blending;
    case GL_DEPTH_TEST: return depth_test;
    case GL_TEXTURE_2D: return texturing;
    default: return GL_FALSE;
    }
}

// Nothing to do: lines are always smoothed, colours always interpolated,
// and nothing is culled.
void glHint(GLenum, GLenum) {}
void glShadeModel(GLenum) {}
void glCullFace(GLenum) {}

void glLineWidth(GLfloat width) { line_width = width; }
void glBlendFunc(GLenum source, GLenum destination)
{
    webgl_call(BlendFunc, static_cast<int>(source), static_cast<int>(destination), 0, 0);
}
void glDepthMask(GLboolean on) { webgl_call(DepthMask, on, 0, 0, 0); }
void glClear(GLbitfield mask) { webgl_call(Clear, static_cast<int>(mask), 0, 0, 0); }
void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { webgl_clear_colour(r, g, b, a); }

void glMatrixMode(GLenum mode) { matrix_mode = mode; }
void glLoadIdentity() { current_matrix() = kIdentity; }
void glPushMatrix()
{
    auto& stack = matrix_mode == GL_PROJECTION ? projection_stack : modelview_stack;
    stack.push_back(stack.back());
}
void glPopMatrix()
{
    auto& stack = matrix_mode == GL_PROJECTION ? projection_stack : modelview_stack;
    if (stack.size() > 1)
        stack.pop_back();
}

void glTranslatef(GLfloat x, GLfloat y, GLfloat z)
{
    Matrix m = kIdentity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    apply(m);
}

void glRotatef(GLfloat degrees, GLfloat x, GLfloat y, GLfloat z)
{
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length == 0)
        return;
    x /= length;
    y /= length;
    z /= length;
    const float radians = degrees * static_cast<float>(M_PI / 180);
    const float c = std::cos(radians), s = std::sin(radians), t = 1 - c;
    apply({t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0, t * x * y - s * z, t * y * y + c,
           t * y * z + s * x, 0, t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0, 0, 0, 0, 1});
}

void glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near, GLdouble far)
{
    Matrix m{};
    m[0] = static_cast<float>(2 * near / (right - left));
    m[5] = static_cast<float>(2 * near / (top - bottom));
    m[8] = static_cast<float>((right + left) / (right - left));
    m[9] = static_cast<float>((top + bottom) / (top - bottom));
    m[10] = static_cast<float>(-(far + near) / (far - near));
    m[11] = -1;
    m[14] = static_cast<float>(-2 * far * near / (far - near));
    apply(m);
}

void glColor3f(GLfloat r, GLfloat g, GLfloat b) { current_colour = {r, g, b, 1}; }
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { current_colour = {r, g, b, a}; }

void glBegin(GLenum mode)
{
    primitive = mode;
    immediate.clear();
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { immediate.push_back({x, y, z, current_colour}); }
void glVertex2f(GLfloat x, GLfloat y) { glVertex3f(x, y, 0); }

void glEnd()
{
    const Matrix m = multiply(projection_stack.back(), modelview_stack.back());
    if (primitive == GL_LINES) {
        for (std::size_t i = 0; i + 1 < immediate.size(); i += 2)
            add_line(m, immediate[i], immediate[i + 1]);
    } else if (primitive == GL_QUADS) {
        for (std::size_t i = 0; i + 3 < immediate.size(); i += 4)
            add_quad(m, &immediate[i]);
    }
    draw_corners();
}

void glEnableClientState(GLenum) {}
void glVertexPointer(GLint, GLenum, GLsizei, const void* pointer) { client_vertices = static_cast<const float*>(pointer); }

void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    if (mode != GL_LINES)
        return;
    const Matrix m = multiply(projection_stack.back(), modelview_stack.back());
    for (GLsizei i = 0; i + 1 < count; i += 2) {
        const float* a = client_vertices + 3 * (first + i);
        add_line(m, {a[0], a[1], a[2], current_colour}, {a[3], a[4], a[5], current_colour});
    }
    draw_corners();
}

void glGetIntegerv(GLenum name, GLint* values)
{
    if (name == GL_VIEWPORT) {
        values[0] = values[1] = 0;
        values[2] = kPictureWidth;
        values[3] = kPictureHeight;
    } else if (name == GL_MAJOR_VERSION) {
        values[0] = 3;
    }
}

const GLubyte* glGetString(GLenum) { return reinterpret_cast<const GLubyte*>("WebGL 2"); }

void glGenRenderbuffers(GLsizei n, GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i) {
        webgl_call(NewRenderbuffer, 0, 0, 0, 0);
        names[i] = static_cast<GLuint>(++objects_made);
    }
}
void glGenFramebuffers(GLsizei n, GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i) {
        webgl_call(NewFramebuffer, 0, 0, 0, 0);
        names[i] = static_cast<GLuint>(++objects_made);
    }
}
void glBindRenderbuffer(GLenum target, GLuint name) { webgl_call(BindRenderbuffer, static_cast<int>(target), static_cast<int>(name), 0, 0); }
void glRenderbufferStorage(GLenum target, GLenum format, GLsizei width, GLsizei height)
{
    webgl_call(RenderbufferStorage, static_cast<int>(target), static_cast<int>(format), width, height);
}
void glBindFramebuffer(GLenum target, GLuint name) { webgl_call(BindFramebuffer, static_cast<int>(target), static_cast<int>(name), 0, 0); }
void glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum, GLuint name)
{
    webgl_call(FramebufferRenderbuffer, static_cast<int>(target), static_cast<int>(attachment), GL_RENDERBUFFER,
               static_cast<int>(name));
}
GLenum glCheckFramebufferStatus(GLenum target) { return static_cast<GLenum>(webgl_framebuffer_status(static_cast<int>(target))); }
void glDeleteRenderbuffers(GLsizei n, const GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i)
        webgl_call(DeleteRenderbuffer, static_cast<int>(names[i]), 0, 0, 0);
}
void glDeleteFramebuffers(GLsizei n, const GLuint* names)
{
    for (GLsizei i = 0; i < n; ++i)
        webgl_call(DeleteFramebuffer, static_cast<int>(names[i]), 0, 0, 0);
}

void glWindowPos2i(GLint x, GLint y)
{
    window_x = x;
    window_y = y;
}
void glCopyPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum)
{
    webgl_blit(x, y, x + width, y + height, window_x, window_y, window_x + width, window_y + height, 0);
}

// RGBA bytes only, which is all the renderer reads.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum, GLenum, void* pixels)
{
    webgl_read_pixels(x, y, width, height, static_cast<unsigned char*>(pixels));
}

// Colour only, which is all the renderer blits.
void glBlitFramebuffer(GLint x0, GLint y0, GLint x1, GLint y1, GLint to_x0, GLint to_y0, GLint to_x1, GLint to_y1,
                       GLbitfield, GLenum filter)
{
    webgl_blit(x0, y0, x1, y1, to_x0, to_y0, to_x1, to_y1, filter == GL_LINEAR);
}

}  // extern "C"
