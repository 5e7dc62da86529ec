#include "render/clock.h"

#include <cmath>
#include <numbers>

#include "core/world.h"
#include "render/frame.h"
#include "render/gl.h"

namespace {

using std::numbers::pi;
constexpr int kFlashFrames = 20;

void face()
{
    glLineWidth(4);
    glBegin(GL_LINES);
    for (int i = 0; i < 60; ++i)
        radius(static_cast<float>(i * 2 * pi / 60), i % 5 == 0 ? 0.8f : 0.9f, 1.0f);
    glEnd();
}

// A stepped taper: ten segments from the centre, wide and short to thin and long.
void hand()
{
    // In double: twice a countdown far below zero would not fit an int.
    const float angle = static_cast<float>(static_cast<double>(timeleft) * 2 * pi / 3600 + pi / 2);
    for (int i = 0; i < 10; ++i) {
        glLineWidth(static_cast<float>((10 - i) * 4));
        glBegin(GL_LINES);
        radius(angle, 0, static_cast<float>(i / 10.0));
        glEnd();
    }
}

// The flash's frames left before this frame, counted down.
int next_flash_frame()
{
    // C's remainder keeps the dividend's sign: -60, -120... start flashes too.
    if (timeleft % kTicksPerSecond == 0)
        show = kFlashFrames;
    return show--;
}

}  // namespace

void radius(float angle, float inner, float outer)
{
    const double c = std::cos(double{angle});
    const double s = std::sin(double{angle});
    glVertex2f(static_cast<float>(0.75 * inner * c), static_cast<float>(inner * s));
    glVertex2f(static_cast<float>(0.75 * outer * c), static_cast<float>(outer * s));
}

void skip_clock() { next_flash_frame(); }

void draw_clock()
{
    if (next_flash_frame() < 0)
        return;
    const float c = static_cast<float>(show / 10.0);
    const float a = static_cast<float>(double{c} * c);
    glColor4f(a, 0, 0, a);
    face();
    hand();
}
