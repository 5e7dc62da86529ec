// Runs bitrot-replay, or another of the project's programs, as a user would
// and collects what it printed.
#pragma once

#include <string>

struct RunResult {
    int status;
    std::string out, err;
};

// `environment`: assignments put before the command, such as "NAME=value".
RunResult run_program(const std::string& program, const std::string& arguments, const std::string& environment = "");
RunResult run_replay(const std::string& arguments, const std::string& environment = "");
// A fresh, empty directory for one test's files.
std::string scratch_dir(const std::string& name);
std::string read_file(const std::string& path);
