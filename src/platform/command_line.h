// The game's command line: bitrot [--record FILE] [--play FILE] [--help]
// [--version], or a recording as the only argument, as a file dropped onto
// the program arrives.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct GameOptions {
    std::string record_file;
    std::string play_file;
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
