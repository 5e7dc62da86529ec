// One frame: projection, camera, the fading picture, the scene, the clock, then presenting it.
#include <numbers>

#include "core/world.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/render.h"
#include "render/shown.h"
#include "render/trails.h"

namespace {

constexpr double kAspect = double{kPictureWidth} / kPictureHeight;
constexpr double kFarPlane = 8000;

float degrees(double radians) { return static_cast<float>(radians * 180 / std::numbers::pi); }

void load_frustum(float near_plane) { glFrustum(-kAspect, kAspect, -1, 1, near_plane, kFarPlane); }
void load_frustum() { load_frustum(fov); }

// The camera of the last frame drawn, for what is drawn over it as it is shown.
FrameCamera camera;

void place_camera(const GhostPose& eye)
{
    glRotatef(degrees(eye.pitch), 1, 0, 0);
    glRotatef(static_cast<float>(double{eye.heading} * 180 / std::numbers::pi + 90), 0, 1, 0);
    glRotatef(degrees(eye.roll), 0, 0, 1);
    glTranslatef(-eye.x, -eye.y, -eye.z);
}

// What a frame changes of the state besides the random stream: the zoom and
// the fade ease towards their resting values.
void ease_fov() { fov = static_cast<float>(fov + (1.0 - fov) * 0.02); }
void ease_blur() { blur = static_cast<float>(blur + (0.3 - blur) * 0.2); }

void set_projection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glPushMatrix();
    ease_fov();
    load_frustum();
}

void set_camera()
{
    glMatrixMode(GL_MODELVIEW);
    glClear(GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    glPushMatrix();
    camera = {fov, pose_now()};
    place_camera(camera.eye);
}

// Moves every pixel a fraction `blur` of the way to the background colour.
// The projection is reloaded rather than pushed: OpenGL promises only two
// projection stack entries and the frame already holds both.
void fade()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    ease_blur();
    glDepthMask(GL_FALSE);
    const float background = win ? 0.0f : 1.0f;
    glColor4f(background, background, background, blur);
    cover_window();
    glDepthMask(GL_TRUE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    load_frustum();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

}  // namespace

void cover_window()
{
    glBegin(GL_QUADS);
    glVertex2f(-1, 1);
    glVertex2f(1, 1);
    glVertex2f(1, -1);
    glVertex2f(-1, -1);
    glEnd();
}

GhostPose pose_now()
{
    return {world.playerx, world.playery, world.playerz, world.lookx, world.looky, world.lookz};
}

const FrameCamera& last_camera() { return camera; }

void load_camera(const FrameCamera& view)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    load_frustum(view.fov);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    place_camera(view.eye);
}

void vid_init_state()
{
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_FRONT_AND_BACK);
    glDisable(GL_CULL_FACE);
    glLineWidth(5.0f);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The tunnel is drawn from the world block in place, every frame.
    glVertexPointer(3, GL_FLOAT, 0, world.tree);
    trails_init();
}

namespace {

void draw_picture()
{
    set_projection();
    set_camera();
    fade();
    draw_tree();
    draw_powerups();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    draw_clock();
}

}  // namespace

void draw()
{
    draw_picture();
    trails_present();
}

void draw_unshown()
{
    draw_picture();
    trails_unseen();
}

void skip_frame()
{
    ease_fov();
    ease_blur();
    skip_tree();
    skip_powerups();
    skip_clock();
}
