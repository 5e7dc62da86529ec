// Racing a ghost: another run of the same world, played through without a
// picture before the game starts, is drawn where it stood at each tick, and
// the corner of the picture shows its time at the goal and the player's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "render/shown.h"

class Race final : public ShownExtras {
public:
    // `path`: where the ghost stood after each tick, from tick 0; `ghost_goal`:
    // the tick whose update took the goal; `ticks_played`: the player's ticks
    // so far, as the frame being shown stands.
    Race(std::vector<GhostPose> path, std::optional<std::uint64_t> ghost_goal,
         std::function<std::uint64_t()> ticks_played);

    // The update of `tick` took the goal for the player.
    void player_took_goal(std::uint64_t tick);

    std::optional<GhostPose> ghost() override;
    std::vector<ShownLine> readout() override;

private:
    std::vector<GhostPose> path_;
    std::optional<std::uint64_t> ghost_goal_, player_goal_;
    std::function<std::uint64_t()> ticks_played_;
};

// "+0:00.54" when `ticks` behind, "-0:01.20" ahead, "0:00.00" level.
std::string time_difference(std::int64_t ticks);
