// One command-line language for every program of the game's, on CLI11:
// `--name value` or `--name=value`, `-h` or `--help`, `--version`; a value
// is never empty nor the next option's name (a value forgotten), an option
// of one value is given once, and a word a program does not take is refused,
// never ignored. Each program declares its options on `app()` as text and
// reads the values itself, so its refusals say what the value must be.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace cli {

// A command line that cannot be followed, worded for the person who typed it.
struct Mistake : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CommandLine {
public:
    CommandLine();

    // Where a program declares its options and its words.
    CLI::App& app() { return app_; }
    // Reads `args` (without the program's name); throws Mistake.
    void parse(const std::vector<std::string>& args);
    // The same, a mistake thrown as the program's own kind of refusal.
    template <typename Refused> void parse_as(const std::vector<std::string>& args)
    {
        try {
            parse(args);
        } catch (const Mistake& e) {
            throw Refused(e.what());
        }
    }
    bool help() const { return help_; }
    bool version() const { return version_; }

private:
    CLI::App app_;
    bool help_ = false, version_ = false;
};

// How every program refuses a command line: the mistake, and where the
// options are listed.
std::string refusal(const std::string& program, const std::string& mistake);

}  // namespace cli
