/*
 * The linker sends each wrapped gl call to its __wrap_ function, which notes what it needs and
 * passes the call on through __real_. Batches and near planes are kept only between start() and
 * stop(), while colour, line width and matrix mode are followed all the time, so a recording opens
 * with the values then in force.
 */
#include "gl_recorder.h"

#include "render/gl.h"

extern "C" {
void __real_glBegin(GLenum mode);
void __real_glEnd();
void __real_glVertex2f(GLfloat x, GLfloat y);
void __real_glVertex3f(GLfloat x, GLfloat y, GLfloat z);
void __real_glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void __real_glLineWidth(GLfloat width);
void __real_glMatrixMode(GLenum mode);
void __real_glPushMatrix();
void __real_glPopMatrix();
void __real_glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near, GLdouble far);
}

namespace {

bool recording = false;
std::vector<RecordedBatch> batches;
std::vector<double> near_planes;
std::array<float, 4> colour{1, 1, 1, 1};
float line_width = 1;
GLenum matrix_mode = GL_MODELVIEW;
int projection_depth = 1;
int projection_limit = 0;  // 0: the driver's own
int overflows = 0;

// A vertex takes the colour current at that moment, so one batch can hold several colours; with no
// batch begun yet, it is not recorded.
void record_vertex(float x, float y, float z)
{
    if (recording && !batches.empty())
        batches.back().vertices.push_back({{x, y, z}, colour});
}

}  // namespace

namespace gl_recorder {

void start()
{
    batches.clear();
    near_planes.clear();
    recording = true;
}

std::vector<RecordedBatch> stop()
{
    // The near planes stay readable after this, until the next start().
    recording = false;
    return std::move(batches);
}

const std::vector<double>& frustum_near_planes() { return near_planes; }

void limit_projection_stack(int entries)
{
    projection_limit = entries;
    // Counting restarts at 1, so the projection stack must hold just its base matrix when this is
    // called.
    projection_depth = 1;
    overflows = 0;
}

int projection_overflows() { return overflows; }

}  // namespace gl_recorder

extern "C" {

void __wrap_glBegin(GLenum mode)
{
    if (recording)
        batches.push_back({mode, line_width, {}});
    __real_glBegin(mode);
}

void __wrap_glEnd() { __real_glEnd(); }

void __wrap_glVertex2f(GLfloat x, GLfloat y)
{
    record_vertex(x, y, 0);
    __real_glVertex2f(x, y);
}

void __wrap_glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    record_vertex(x, y, z);
    __real_glVertex3f(x, y, z);
}

void __wrap_glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    colour = {r, g, b, a};
    __real_glColor4f(r, g, b, a);
}

void __wrap_glMatrixMode(GLenum mode)
{
    matrix_mode = mode;
    __real_glMatrixMode(mode);
}

void __wrap_glPushMatrix()
{
    if (matrix_mode == GL_PROJECTION) {
        // With a limit of 2, the first push takes the depth from 1 to 2; a second is counted and
        // never reaches the driver.
        if (projection_limit > 0 && projection_depth >= projection_limit) {
            ++overflows;
            return;
        }
        ++projection_depth;
    }
    __real_glPushMatrix();
}

void __wrap_glPopMatrix()
{
    // The base matrix cannot be popped, so the count stays at 1 even on a pop too many.
    if (matrix_mode == GL_PROJECTION && projection_depth > 1)
        --projection_depth;
    __real_glPopMatrix();
}

void __wrap_glFrustum(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near, GLdouble far)
{
    if (recording)
        near_planes.push_back(near);
    __real_glFrustum(left, right, bottom, top, near, far);
}

void __wrap_glLineWidth(GLfloat width)
{
    line_width = width;
    __real_glLineWidth(width);
}
}
