// The game's own replay as the runs logic's verifier: in this process (the
// worker, the fuzz target), or in a child process per recording, a few at
// once, each with a time limit: the game's state is global, and a replay
// that crashes or hangs must not take the server with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "server/runs/verifier.h"

namespace verifier {

class InProcessVerifier final : public runs::Verifier {
public:
    runs::Verification verify(const std::vector<unsigned char>& recording) override;
};

class ChildVerifier final : public runs::Verifier {
public:
    // `program` run with kWorkerOption verifies the recording on its standard
    // input and writes the verdict to its standard output (worker_main).
    ChildVerifier(std::string program, unsigned workers, std::chrono::seconds time_limit);
    runs::Verification verify(const std::vector<unsigned char>& recording) override;

private:
    runs::Verification run_child(const std::vector<unsigned char>& recording);

    std::string program_;
    unsigned free_;
    std::chrono::seconds time_limit_;
    std::mutex mutex_;
    std::condition_variable freed_;
};

inline constexpr const char* kWorkerOption = "--verify-worker";
// The worker: one recording from standard input, its verdict as JSON out.
int worker_main();

}  // namespace verifier
