// Racing a ghost: another run of the same world, played through without a
// picture before the game starts, is drawn where it stood at each tick, and
// the corner of the picture shows its time at the goal and the player's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/shown.h"

class Race {
public:
    // `path`: where the ghost stood after each tick, from tick 0; `ghost_goal`:
    // the tick whose update took the goal.
    Race(std::vector<GhostPose> path, std::optional<std::uint64_t> ghost_goal);

    // The update of `tick` took the goal for the player.
    void player_took_goal(std::uint64_t tick);

    // What the frame shown after `ticks_played` of the player's ticks carries:
    // the ghost where it stood then, and the times.
    ShownExtras shown_at(std::uint64_t ticks_played) const;

private:
    std::vector<GhostPose> path_;
    std::optional<std::uint64_t> ghost_goal_, player_goal_;
};

// "+0:00.54" when `ticks` behind, "-0:01.20" ahead, "0:00.00" level.
std::string time_difference(std::int64_t ticks);
