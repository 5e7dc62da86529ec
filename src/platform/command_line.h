// The game's command line: bitrot [--record FILE] [--play FILE]
// [--fullscreen] [--integer-scale] [--timedemo] [--help] [--version], or a
// recording as the only file, as a file dropped onto the program arrives.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct GameOptions {
    std::string record_file;
    std::string play_file;
    // Start filling the screen; F11 and Alt+Enter switch either way.
    bool fullscreen = false;
    // Scale the picture by whole numbers only.
    bool integer_scale = false;
    // Play the recording as fast as the machine goes and print the figures.
    bool timedemo = false;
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

// "bitrot 1.0.0"
std::string version_line();
// What --help prints, line ends included.
std::string usage();
