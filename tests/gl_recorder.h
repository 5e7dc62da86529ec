// A thin seam around the GL calls the passes make: the test binary is linked
// with --wrap so each call is recorded on its way to the real OpenGL.
#pragma once

#include <array>
#include <vector>

struct RecordedVertex {
    std::array<float, 3> position;
    std::array<float, 4> colour;
};

struct RecordedBatch {
    unsigned mode;
    float line_width;
    std::vector<RecordedVertex> vertices;
};

namespace gl_recorder {

void start();
// Near-plane distances of the glFrustum calls since start(), in order.
const std::vector<double>& frustum_near_planes();
// The batches drawn since start(), in order.
std::vector<RecordedBatch> stop();

// Behaves like a driver whose projection stack holds only `entries` matrices:
// a push beyond them is refused, as OpenGL refuses it, and counted.
void limit_projection_stack(int entries);
int projection_overflows();

}  // namespace gl_recorder
