// The game's own replay as the runs logic's verifier: in this process (the
// worker, the fuzz target), or in a child process per recording, a few at
// once, each with a time limit: the game's state is global, and a replay
// that crashes or hangs must not take the server with it.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <mutex>

#include "server/runs/verifier.h"

namespace verifier {

class InProcessVerifier final : public runs::Verifier {
public:
    runs::Verification verify(const std::vector<unsigned char>& recording) override;
};

struct ChildLimits {
    std::chrono::seconds time{120};
    // The child's address space, in bytes.
    std::size_t memory = std::size_t{1} << 30;
};

class ChildVerifier final : public runs::Verifier {
public:
    // Opens this very program now, so that the children run the binary the
    // server started from even after an upgrade replaces the file. It run
    // with kWorkerOption verifies the recording on its standard input and
    // writes the verdict to its standard output (worker_main).
    explicit ChildVerifier(ChildLimits limits);
    ~ChildVerifier() override;
    runs::Verification verify(const std::vector<unsigned char>& recording) override;
    void cancel_all() override;
    // Why a replay could not be started lately (within a minute); none if it could.
    std::optional<std::string> why_not_ready();

private:
    runs::Verification run_child(const std::vector<unsigned char>& recording);

    std::optional<std::string> start_failure_;
    std::chrono::steady_clock::time_point start_failed_at_;

    int program_ = -1;
    ChildLimits limits_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::set<pid_t> children_;
};

inline constexpr const char* kWorkerOption = "--verify-worker";
// The worker: one recording from standard input, its verdict as JSON out.
int worker_main();

}  // namespace verifier
