// What the runs logic needs to judge a recording: the game's replay of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/runs/run.h"

namespace runs {

struct Verification {
    enum class Outcome {
        InSync,
        OutOfSync,
        // Not a recording, damaged, cut short, another version: the reader's words.
        Unreadable,
        // The replay crashed or ran out of time.
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    // The replay's verdict line or the reader's message.
    std::string message;
    std::uint64_t ticks = 0;
    std::optional<std::uint64_t> goal_tick;
    std::uint32_t seed = 0;
    std::optional<std::uint32_t> world;
    System system = System::Linux;
    bool ended = false;
};

class Verifier {
public:
    virtual ~Verifier() = default;
    virtual Verification verify(const std::vector<unsigned char>& recording) = 0;
    // Cuts short every verification under way and any asked for later: they
    // come back Failed. For stopping.
    virtual void cancel_all() {}
};

}  // namespace runs
