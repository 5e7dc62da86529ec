#include "platform/race.h"

#include <algorithm>

#include "platform/watching.h"

Race::Race(std::vector<GhostPose> path, std::optional<std::uint64_t> ghost_goal,
           std::function<std::uint64_t()> ticks_played)
    : path_(std::move(path)), ghost_goal_(ghost_goal), ticks_played_(std::move(ticks_played))
{
}

void Race::player_took_goal(std::uint64_t tick) { player_goal_ = std::min(player_goal_.value_or(tick), tick); }

std::optional<GhostPose> Race::ghost()
{
    // Past the end of its run the ghost has left.
    const std::uint64_t tick = ticks_played_();
    if (tick >= path_.size())
        return std::nullopt;
    return path_[tick];
}

std::vector<ShownLine> Race::readout()
{
    std::vector<ShownLine> lines;
    if (ghost_goal_)
        lines.push_back({ShownLine::Ghost, film_time(*ghost_goal_)});
    // A watched run may be wound back to before the player's goal.
    if (!player_goal_ || ticks_played_() < *player_goal_)
        return lines;
    lines.push_back({ShownLine::Player, film_time(*player_goal_)});
    if (ghost_goal_) {
        const auto behind = static_cast<std::int64_t>(*player_goal_) - static_cast<std::int64_t>(*ghost_goal_);
        lines.push_back({behind > 0 ? ShownLine::Behind : ShownLine::Ahead, time_difference(behind)});
    }
    return lines;
}

std::string time_difference(std::int64_t ticks)
{
    const std::string sign = ticks > 0 ? "+" : ticks < 0 ? "-" : "";
    return sign + film_time(static_cast<std::uint64_t>(ticks < 0 ? -ticks : ticks));
}
