// The picture as shown: a copy of the persistent picture with the ghost, the
// readout and the calm veil laid over it, so none of them leaves a trail in
// the frames that follow.
#include "render/shown.h"

#include <cmath>
#include <vector>

#include "render/calm.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/render.h"
#include "render/trails.h"

namespace {

ShownExtras extras;
bool calm = false;
CalmLimiter limiter;
GLuint shown = 0;
std::vector<unsigned char> pixels;

void make_shown_picture()
{
    GLuint colour = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kPictureWidth, kPictureHeight);
    glGenFramebuffers(1, &shown);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, shown);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
}

// The ghost's colour, which reads over white, black and the red sparks.
constexpr float kGhostColour[3] = {0.15f, 0.55f, 1.0f};

// The ghost: a translucent figure standing on the floor where the ghost's
// eye is, its body and head facing the camera, and a short stroke the way it
// looks.
constexpr float kBodyHalfWidth = 1.5f, kHeadHalfWidth = 1.1f;
constexpr float kNeck = 0.6f, kHeadTop = 2.2f, kGaze = 4.0f;

void upright_quad(const GhostPose& at, double across_x, double across_z, float half_width, float bottom, float top)
{
    const auto corner = [&](float side, float height) {
        glVertex3f(static_cast<float>(at.x + side * across_x), height, static_cast<float>(at.z + side * across_z));
    };
    glBegin(GL_QUADS);
    corner(-half_width, bottom);
    corner(half_width, bottom);
    corner(half_width, top);
    corner(-half_width, top);
    glEnd();
}

void draw_ghost(const GhostPose& ghost)
{
    const FrameCamera& view = last_camera();
    load_camera(view);
    // Across the camera's heading, so the figure faces the player.
    const double across_x = -std::sin(double{view.eye.heading}), across_z = std::cos(double{view.eye.heading});
    glColor4f(kGhostColour[0], kGhostColour[1], kGhostColour[2], 0.45f);
    upright_quad(ghost, across_x, across_z, kBodyHalfWidth, 0, ghost.y - kNeck);
    glColor4f(kGhostColour[0], kGhostColour[1], kGhostColour[2], 0.6f);
    upright_quad(ghost, across_x, across_z, kHeadHalfWidth, ghost.y - kNeck / 2, ghost.y + kHeadTop);
    const double level = std::cos(double{ghost.pitch});
    glLineWidth(2);
    glBegin(GL_LINES);
    glVertex3f(ghost.x, ghost.y + 1, ghost.z);
    glVertex3f(static_cast<float>(ghost.x + kGaze * std::cos(double{ghost.heading}) * level),
               static_cast<float>(ghost.y + 1 - kGaze * std::sin(double{ghost.pitch})),
               static_cast<float>(ghost.z + kGaze * std::sin(double{ghost.heading}) * level));
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Seven-segment characters, drawn with lines in the window's own coordinates.
constexpr float kCharWidth = 0.035f, kCharHeight = 0.08f, kCharAdvance = 0.055f, kLineAdvance = 0.11f;

void segment(float x, float y, float x0, float y0, float x1, float y1)
{
    glVertex2f(x + x0 * kCharWidth, y + y0 * kCharHeight);
    glVertex2f(x + x1 * kCharWidth, y + y1 * kCharHeight);
}

// The segments lit for each digit: a top, b top right, c bottom right,
// d bottom, e bottom left, f top left, g middle.
constexpr unsigned char kDigitSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

// (x, y) is the character's bottom left corner.
void character(char c, float x, float y)
{
    if (c >= '0' && c <= '9') {
        const unsigned lit = kDigitSegments[c - '0'];
        const float lines[7][4] = {{0, 1, 1, 1},     {1, 1, 1, 0.5f}, {1, 0.5f, 1, 0},    {0, 0, 1, 0},
                                   {0, 0, 0, 0.5f}, {0, 0.5f, 0, 1}, {0, 0.5f, 1, 0.5f}};
        for (int s = 0; s < 7; ++s)
            if (lit & (1u << s))
                segment(x, y, lines[s][0], lines[s][1], lines[s][2], lines[s][3]);
    } else if (c == ':') {
        segment(x, y, 0.35f, 0.25f, 0.65f, 0.25f);
        segment(x, y, 0.35f, 0.75f, 0.65f, 0.75f);
    } else if (c == '.') {
        segment(x, y, 0.35f, 0, 0.65f, 0);
    } else if (c == '-' || c == '+') {
        segment(x, y, 0, 0.5f, 1, 0.5f);
        if (c == '+')
            segment(x, y, 0.5f, 0.2f, 0.5f, 0.8f);
    }
}

void draw_readout(const std::vector<ShownLine>& lines)
{
    static constexpr float kColours[4][3] = {
        {kGhostColour[0], kGhostColour[1], kGhostColour[2]}, {1, 0.2f, 0.2f}, {0.1f, 0.8f, 0.2f}, {1, 0.55f, 0}};
    glLineWidth(3);
    glBegin(GL_LINES);
    float y = 0.95f - kCharHeight;
    for (const ShownLine& line : lines) {
        const float* colour = kColours[line.colour];
        glColor4f(colour[0], colour[1], colour[2], 1);
        float x = -0.96f;
        for (char c : line.text) {
            character(c, x, y);
            x += kCharAdvance;
        }
        y -= kLineAdvance;
    }
    glEnd();
}

// Veils the shown picture just enough to keep its brightness from swinging
// too often.
void calm_down()
{
    pixels.resize(std::size_t{kPictureWidth} * kPictureHeight * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, shown);
    glReadPixels(0, 0, kPictureWidth, kPictureHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ChannelCounts counts{};
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        for (int channel = 0; channel < 3; ++channel)
            ++counts[channel][pixels[i + channel]];
    const Veil veil = limiter.next(counts);
    if (veil.alpha == 0)
        return;
    const float grey = static_cast<float>(veil.grey);
    glColor4f(grey, grey, grey, static_cast<float>(veil.alpha / 255.0));
    cover_window();
}

}  // namespace

void vid_show_extras(ShownExtras new_extras) { extras = std::move(new_extras); }

void vid_set_calm(bool on) { calm = on; }

void shown_init()
{
    shown = 0;
    limiter = CalmLimiter{};
}

bool shown_as_drawn() { return !extras.ghost && extras.readout.empty() && !calm; }

void shown_unseen(GLuint picture)
{
    if (calm)
        shown_picture(picture);
}

GLuint shown_picture(GLuint picture)
{
    if (shown == 0)
        make_shown_picture();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, picture);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, shown);
    copy_pixels_as_they_are();
    const GLboolean depth_test = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    if (extras.ghost)
        draw_ghost(*extras.ghost);
    draw_readout(extras.readout);
    if (calm)
        calm_down();
    if (depth_test)
        glEnable(GL_DEPTH_TEST);
    if (texturing)
        glEnable(GL_TEXTURE_2D);
    return shown;
}
