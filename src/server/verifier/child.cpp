#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "server/verifier/verifiers.h"

extern char** environ;

namespace verifier {
namespace {

runs::Verification failed(const std::string& why)
{
    runs::Verification verification;
    verification.outcome = runs::Verification::Outcome::Failed;
    verification.message = why;
    return verification;
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

bool write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

ChildVerifier::ChildVerifier(std::string program, unsigned workers, std::chrono::seconds time_limit)
    : program_(std::move(program)), free_(workers), time_limit_(time_limit)
{
}

runs::Verification ChildVerifier::verify(const std::vector<unsigned char>& recording)
{
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    runs::Verification verification;
    try {
        verification = run_child(recording);
    } catch (...) {
        verification = failed("the replay could not be started");
    }
    std::lock_guard lock(mutex_);
    ++free_;
    freed_.notify_one();
    return verification;
}

runs::Verification ChildVerifier::run_child(const std::vector<unsigned char>& recording)
{
    // The recording as a file in memory: the child reads it at its own pace
    // and no pipe can fill while the server waits.
    Descriptor input{memfd_create("recording", MFD_CLOEXEC)};
    int output_pipe[2];
    if (input.fd < 0 || !write_all(input.fd, recording.data(), recording.size()) || lseek(input.fd, 0, SEEK_SET) != 0 ||
        pipe2(output_pipe, O_CLOEXEC) != 0)
        return failed(std::string("the replay could not be started: ") + std::strerror(errno));
    Descriptor output{output_pipe[0]}, child_end{output_pipe[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_end.fd, STDOUT_FILENO);
    char* argv[] = {program_.data(), const_cast<char*>(kWorkerOption), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program_.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return failed(std::string("the replay could not be started: ") + std::strerror(spawned));
    close(child_end.fd);
    child_end.fd = -1;

    std::string answer;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + time_limit_;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready{output.fd, POLLIN, 0};
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(output.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || answer.size() > 1 << 20)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    // A child that closed its output may still be running: it too has until the deadline.
    int status = 0;
    while (!timed_out) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        timed_out = std::chrono::steady_clock::now() >= deadline;
        if (!timed_out)
            usleep(2000);
    }
    if (timed_out) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (timed_out)
        return failed("the replay took longer than this site's limit of " + std::to_string(time_limit_.count()) + " s");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failed(WIFSIGNALED(status) ? "the replay crashed (signal " + std::to_string(WTERMSIG(status)) + ")"
                                          : "the replay failed");
    try {
        const nlohmann::json in = nlohmann::json::parse(answer);
        runs::Verification verification;
        verification.outcome = static_cast<runs::Verification::Outcome>(in.at("outcome").get<int>());
        verification.message = in.at("message").get<std::string>();
        verification.ticks = in.at("ticks").get<std::uint64_t>();
        if (!in.at("goal_tick").is_null())
            verification.goal_tick = in.at("goal_tick").get<std::uint64_t>();
        verification.seed = in.at("seed").get<std::uint32_t>();
        if (!in.at("world").is_null())
            verification.world = in.at("world").get<std::uint32_t>();
        verification.system = runs::system_named(in.at("system").get<std::string>()).value_or(runs::System::Linux);
        verification.ended = in.at("ended").get<bool>();
        return verification;
    } catch (const nlohmann::json::exception&) {
        return failed("the replay gave no verdict");
    }
}

}  // namespace verifier
