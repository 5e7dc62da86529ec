/*
 * Runs a program through the shell with its two output streams sent to files, then reads those
 * back with its exit status.
 */
#include "replay_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string scratch_dir(const std::string& name)
{
    const auto dir = std::filesystem::path(BITROT_TEST_SCRATCH) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

RunResult run_program(const std::string& program, const std::string& arguments, const std::string& environment)
{
    // Tests run in parallel: each run gets a directory of its own.
    std::filesystem::create_directories(BITROT_TEST_SCRATCH);
    // mkdtemp replaces the X's in place, so the pattern must be a writable string.
    std::string pattern = std::string(BITROT_TEST_SCRATCH) + "/run-XXXXXX";
    const std::string dir = mkdtemp(pattern.data());
    const std::string command = environment + " " + program + " " + arguments + " >" + dir + "/out 2>" + dir + "/err";
    const int raw = std::system(command.c_str());
    // A death by signal becomes 128 plus its number, so signal 9 gives 137.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // Both files must be read before their directory is removed.
    RunResult result{status, read_file(dir + "/out"), read_file(dir + "/err")};
    std::filesystem::remove_all(dir);
    return result;
}

RunResult run_replay(const std::string& arguments, const std::string& environment)
{
    return run_program(BITROT_REPLAY, arguments, environment);
}
