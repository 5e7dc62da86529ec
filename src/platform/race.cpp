/*
 * Looks up, for a given count of ticks played, the ghost's pose and the lines of times, so a
 * watched run wound back shows them as they stood then.
 */
#include "platform/race.h"

#include <algorithm>

#include "platform/watching.h"

Race::Race(std::vector<GhostPose> path, std::optional<std::uint64_t> ghost_goal)
    : path_(std::move(path)), ghost_goal_(ghost_goal)
{
}

// The earliest goal is kept, so a stretch played again cannot move it: 744, then 800, stays 744.
void Race::player_took_goal(std::uint64_t tick) { player_goal_ = std::min(player_goal_.value_or(tick), tick); }

ShownExtras Race::shown_at(std::uint64_t ticks_played) const
{
    ShownExtras shown;
    // Past the end of its run the ghost has left.
    if (ticks_played < path_.size())
        shown.ghost = path_[ticks_played];
    if (ghost_goal_)
        shown.readout.push_back({ShownLine::Ghost, film_time(*ghost_goal_)});
    // A watched run may be wound back to before the player's goal.
    if (!player_goal_ || ticks_played < *player_goal_)
        return shown;
    shown.readout.push_back({ShownLine::Player, film_time(*player_goal_)});
    if (ghost_goal_) {
        // Signed before subtracting, as unsigned ticks would wrap for a player ahead. Goals at 744
        // and 700 give 44, shown as "+0:00.73"; level goals count as Ahead.
        const auto behind = static_cast<std::int64_t>(*player_goal_) - static_cast<std::int64_t>(*ghost_goal_);
        shown.readout.push_back({behind > 0 ? ShownLine::Behind : ShownLine::Ahead, time_difference(behind)});
    }
    return shown;
}

std::string time_difference(std::int64_t ticks)
{
    const std::string sign = ticks > 0 ? "+" : ticks < 0 ? "-" : "";
    return sign + film_time(static_cast<std::uint64_t>(ticks < 0 ? -ticks : ticks));
}
