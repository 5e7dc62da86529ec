#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

ChildVerifier::ChildVerifier(ChildLimits limits) : program_(open("/proc/self/exe", O_RDONLY | O_CLOEXEC)), limits_(limits)
{
    if (program_ < 0)
        throw std::runtime_error(std::string("cannot open this program for its verifiers: ") + std::strerror(errno));
}

ChildVerifier::~ChildVerifier() { close(program_); }

runs::Verification ChildVerifier::verify(const std::vector<unsigned char>& recording)
{
    try {
        const auto verification = run_child(recording);
        std::lock_guard lock(mutex_);
        start_failure_.reset();
        return verification;
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        start_failure_ = error.what();
        start_failed_at_ = std::chrono::steady_clock::now();
    } catch (...) {
        std::lock_guard lock(mutex_);
        start_failure_ = "an unknown failure";
        start_failed_at_ = std::chrono::steady_clock::now();
    }
    return failed("the replay could not be started");
}

std::optional<std::string> ChildVerifier::why_not_ready()
{
    std::lock_guard lock(mutex_);
    if (start_failure_ && std::chrono::steady_clock::now() - start_failed_at_ < std::chrono::minutes(1))
        return "the verifier cannot start a replay: " + *start_failure_;
    return std::nullopt;
}

void ChildVerifier::cancel_all()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (pid_t child : children_)
        kill(child, SIGKILL);
}

namespace {

// In the child, between fork and exec: system calls only, nothing that
// allocates or locks. Only the recording, the answer's pipe and standard
// error stay open; the child dies with the thread that started it and may
// use no more than its limits.
[[noreturn]] void become_worker(int program, int input, int output, pid_t parent, const ChildLimits& limits)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    const rlim_t seconds = static_cast<rlim_t>(limits.time.count()) + 1;
    const rlimit cpu{seconds, seconds + 1}, memory{limits.memory, limits.memory}, no_core{0, 0};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0)
        _exit(127);
    // The program goes to descriptor 3, still closed on exec, and everything above it is closed.
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(program, 3) < 0 ||
        fcntl(3, F_SETFD, FD_CLOEXEC) != 0)
        _exit(127);
    if (close_range(4, ~0u, 0) != 0)
        for (int fd = 4; fd < 65536; ++fd)
            close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    char* argv[] = {const_cast<char*>("bitrot-server"), const_cast<char*>(kWorkerOption), nullptr};
    fexecve(3, argv, environ);
    _exit(127);
}

}  // namespace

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

    pid_t child = 0;
    {
        // Under the lock, so that a cancel either sees the child or comes first.
        std::lock_guard lock(mutex_);
        if (cancelled_)
            return failed("the server is stopping");
        const pid_t parent = getpid();
        child = fork();
        if (child == 0)
            become_worker(program_, input.fd, child_end.fd, parent, limits_);
        if (child < 0)
            return failed(std::string("the replay could not be started: ") + std::strerror(errno));
        children_.insert(child);
    }
    close(child_end.fd);
    child_end.fd = -1;
    std::string answer;
    bool timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + limits_.time;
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
    // A child that closed its output may still be running: it too has until
    // the deadline. It is waited for without being reaped, so that its pid
    // leaves the list a cancel kills before it can be anyone else's.
    while (!timed_out) {
        siginfo_t info{};
        const int waited = waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((waited == 0 && info.si_pid == child) || (waited < 0 && errno != EINTR))
            break;
        timed_out = std::chrono::steady_clock::now() >= deadline;
        if (!timed_out)
            usleep(2000);
    }
    if (timed_out)
        kill(child, SIGKILL);
    {
        std::lock_guard lock(mutex_);
        children_.erase(child);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return failed("the replay took longer than this site's limit of " + std::to_string(limits_.time.count()) + " s");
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
