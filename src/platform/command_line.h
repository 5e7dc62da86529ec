// The game's command line: bitrot [--record FILE] [--play FILE]
// [--at MOMENT] [--world N | --daily] [--ghost FILE] [--calm] [--fullscreen]
// [--integer-scale] [--timedemo]
// [--help] [--version], or a recording as the only file, as a file dropped
// onto the program arrives.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct GameOptions {
    std::string record_file;
    std::string play_file;
    // --at: the tick the recording opens at, paused.
    std::optional<std::uint64_t> at;
    // --ghost: a run of the same world to race, drawn beside the player.
    std::string ghost_file;
    // --calm: the shown picture kept from flashing.
    bool calm = false;
    // Start filling the screen; F11 and Alt+Enter switch either way.
    bool fullscreen = false;
    // Scale the picture by whole numbers only.
    bool integer_scale = false;
    // Play the recording as fast as the machine goes and print the figures.
    bool timedemo = false;
    // Play world N (--world N), the same on every system; --daily: today's.
    std::optional<std::uint32_t> world;
    bool daily = false;
    bool help = false;
    bool version = false;
};

// An argument list that cannot be used; what() is the one line naming what
// is wrong.
struct CommandLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The arguments after the program's name.
GameOptions parse_command_line(const std::vector<std::string>& args);

// "744" (a tick) or "12.40s" (seconds, up to three decimals, to the nearest
// tick): a moment of a recording. False if it is neither.
bool parse_moment(const std::string& text, std::uint64_t& tick);

// Today's world at `now`: the whole days since 1970-01-01 in UTC.
std::uint32_t world_of_day(std::time_t now);

// "bitrot 1.0.0"
std::string version_line();
// What --help prints, line ends included.
std::string usage();
