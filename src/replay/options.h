// The replay's command line and key script.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/seam.h"

struct ReplayOptions {
    unsigned seed = 0;
    // The seed is a world's number (--world N): played on the world generator,
    // as the game plays bitrot --world N.
    bool world = false;
    std::int64_t ticks = 0;
    std::string keys_file;
    std::int64_t clock_start = 0;
    std::int64_t clock_step = 16667;
    std::string dump_file;
    std::vector<std::int64_t> dump_at;
    std::string png_dir;
    std::vector<std::int64_t> png_at;
    bool timedemo = false;
    // A recording of a real game to play instead of a scripted run.
    std::string play_file;
    // Play it without drawing (--verify): the verdict alone, fast.
    bool verify = false;
    // Where to write the state checksum after every tick.
    std::string checksums_file;
    // Where to record the scripted run, as the game records real play.
    std::string record_file;
    // A run of the same world drawn beside this one (--ghost), and the calm
    // picture (--calm): on the frames as shown.
    std::string ghost_file;
    bool calm = false;
    bool help = false;
    bool version = false;
};

// A command line or key script that cannot be used; what() is the one-line
// message for the user.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name; checks every value and that
// the output paths can be written, before anything runs. With --play the
// number of ticks comes from the recording: check_ticks_asked() then checks
// the ticks asked for against it.
ReplayOptions parse_options(const std::vector<std::string>& args);
// What --help prints, line ends included.
std::string replay_usage();
void check_ticks_asked(const ReplayOptions& options);

// Key bits per update (key_bit), index 1..ticks.
// Lines "FROM TO KEY[,KEY...]", # comments and blank lines ignored.
std::vector<std::uint8_t> read_key_script(const std::string& path, std::int64_t ticks);
// The same from a stream; `name` stands for it in messages.
std::vector<std::uint8_t> read_key_script(std::istream& in, const std::string& name, std::int64_t ticks);
