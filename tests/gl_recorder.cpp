#include "gl_recorder.h"

#include "render/gl.h"

extern "C" {
void __real_glBegin(GLenum mode);
void __real_glEnd();
void __real_glVertex2f(GLfloat x, GLfloat y);
void __real_glVertex3f(GLfloat x, GLfloat y, GLfloat z);
void __real_glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void __real_glLineWidth(GLfloat width);
}

namespace {

bool recording = false;
std::vector<RecordedBatch> batches;
std::array<float, 4> colour{1, 1, 1, 1};
float line_width = 1;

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
    recording = true;
}

std::vector<RecordedBatch> stop()
{
    recording = false;
    return std::move(batches);
}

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

void __wrap_glLineWidth(GLfloat width)
{
    line_width = width;
    __real_glLineWidth(width);
}
}
