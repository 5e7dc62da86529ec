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

// Asked as each frame is shown.
class ShownExtras {
public:
    // Where the ghost stood in the frame being shown; none to draw none.
    virtual std::optional<GhostPose> ghost() = 0;
    virtual std::vector<ShownLine> readout() = 0;

protected:
    ~ShownExtras() = default;
};

// From now on, what each shown frame carries; null for nothing.
void vid_show_extras(ShownExtras* extras);
// The calm picture on or off.
void vid_set_calm(bool on);
