// A published run as the site knows it: what the server's own replay found,
// never what the file claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runs {

// Whose C library's generator made the recording; Any for a world's run,
// which every system plays on the same generator.
enum class System { Linux, Windows, Web, Any };
const char* system_name(System system);  // "linux", "windows", "web", "any"
std::optional<System> system_named(const std::string& name);

struct Run {
    std::int64_t id = 0;
    std::string name;
    // The name's skeleton (name_skeleton): whose run it is.
    std::string owner;
    std::uint64_t ticks = 0;
    // The first tick, from 1, whose update took the goal.
    std::optional<std::uint64_t> goal_tick;
    std::uint32_t seed = 0;
    // The world it was played on (bitrot --world, --daily); none for a game
    // seeded from the calendar time.
    std::optional<std::uint32_t> world;
    System system = System::Linux;
    // The recording has its footer: the game ended normally.
    bool ended = false;
    // UTC, ISO 8601.
    std::string published;
    // The recording's bytes are kept under this.
    std::string sha256;
    // The server's version whose replay gave this verdict.
    std::string verified_by;
    // False once a later version's replay parted from it; it is then off the board.
    bool in_sync = true;
    std::string verdict;
    // Why the site's moderators took it off every list; its bytes and
    // verdict are kept.
    std::optional<std::string> removed;
};

struct Filter {
    std::optional<System> system;
    std::optional<std::uint32_t> seed;
    std::optional<std::uint32_t> world;
    // A name's runs: its skeleton.
    std::optional<std::string> owner;
};

// A name's fastest run of a world.
struct BestTime {
    std::uint32_t world = 0;
    std::uint64_t goal_tick = 0;
    std::int64_t id = 0;
};

// Where a page of the board ends: the board is the runs that took the goal,
// fastest first (earlier first on a tie), then the others, newest first.
struct Cursor {
    std::optional<std::uint64_t> goal_tick;  // none: among the runs without the goal
    std::int64_t id = 0;
};
std::string cursor_text(const Cursor& cursor);
std::optional<Cursor> cursor_from(const std::string& text);

struct Page {
    std::vector<Run> runs;
    std::optional<Cursor> next;
};

inline constexpr std::size_t kPageSize = 50;

// Seconds with hundredths ("9.63"), from the server's own tick count at 60 a second.
std::string seconds_of(std::uint64_t ticks);

}  // namespace runs
