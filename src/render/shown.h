// What is drawn on the picture as it is shown, never into the picture the
// frames build on: a ghost of another run, a readout of times, and the calm
// filter. None of it reads the random stream or writes any of the state, so
// a run plays and records the same with it or without.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Where a player stands and looks: what a ghost keeps of its run, a tick
// at a time.
struct GhostPose {
    float x, y, z;             // the eye
    float pitch, heading, roll;  // lookx, looky, lookz
};

// The player as the world holds it now.
GhostPose pose_now();

// A line of the readout in the picture's top left corner.
struct ShownLine {
    enum Colour { Ghost, Player, Ahead, Behind } colour;
    // Digits, ':', '.', '+' and '-'; anything else is a gap.
    std::string text;
};

// What a frame carries as it is shown, beside the picture itself.
struct ShownExtras {
    // Where the ghost stands in the frame; none to draw none.
    std::optional<GhostPose> ghost;
    std::vector<ShownLine> readout;
};

// What every frame shown from now on carries, until told again: the front
// end says so whenever the tick the next frame shows moves.
void vid_show_extras(ShownExtras extras);
// The calm picture on or off.
void vid_set_calm(bool on);
