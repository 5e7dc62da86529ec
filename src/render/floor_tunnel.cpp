#include "core/random.h"
#include "core/world.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/seam.h"

namespace {

constexpr float kCell = 25;

void draw_floor()
{
    int parity = 0;
    // Rebuilt each frame from a fixed seed, so its holes never move.
    random_reseed_for_floor();
    const float shade = win ? 1.0f : 0.0f;
    glBegin(GL_QUADS);
    for (float x = 0; x < 7000; x += kCell) {
        for (float z = -100; z < 100; z += kCell) {
            if (++parity % 2 == 0)
                continue;
            glColor3f(shade, shade, shade);
            // Near the tunnel's mouth most candidates are holes.
            if (random_next() % 2000 > x)
                continue;
            glVertex3f(x, 0, z);
            glVertex3f(x, 0, z + kCell);
            glVertex3f(x + kCell, 0, z + kCell);
            glVertex3f(x + kCell, 0, z);
        }
        // Rows hold an even number of cells: shift the next row by one.
        ++parity;
    }
    glEnd();
}

}  // namespace

void draw_tree()
{
    draw_floor();
    random_reseed_from_clock(sys_clock());
    glDisable(GL_TEXTURE_2D);
    glLineWidth(2.71f);
    glDisable(GL_DEPTH_TEST);
    const float shade = win ? 1.0f : 0.0f;
    glColor4f(shade, shade, shade, 1);
    glDrawArrays(GL_LINES, 0, kTunnelVertices);
    glEnable(GL_DEPTH_TEST);
}

// The floor's draws follow a fixed seed and the clock's reseed undoes them,
// so the stream after the tree is the clock's alone.
void skip_tree() { random_reseed_from_clock(sys_clock()); }
