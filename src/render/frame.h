#pragma once

#include "render/shown.h"

// The projection and camera a frame was drawn with.
struct FrameCamera {
    float fov;
    GhostPose eye;
};
// The last frame's, and both matrices loaded with it (nothing pushed).
const FrameCamera& last_camera();
// One quad over the whole window, with the identity matrices: top left, top
// right, bottom right, bottom left, at depth 0.
void cover_window();
void load_camera(const FrameCamera& view);

// The scene passes, called by draw() in this order.
void draw_tree();
void draw_powerups();
void draw_clock();

// The same passes' share of the state without drawing (skip_frame).
void skip_tree();
void skip_powerups();
void skip_clock();
