// The runs site's logic, free of HTTP and SQL: publishing a recording once
// the replay finds it in sync, reading the board, and judging kept runs again
// after an upgrade.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/runs/run.h"
#include "server/runs/store.h"
#include "server/runs/verifier.h"

namespace runs {

// Why a request is refused; the HTTP edge turns the kind into a status.
struct Refusal : std::runtime_error {
    enum class Kind { BadName, TooLarge, Unreadable, OutOfSync, Unverifiable, NotFound, BadQuery };
    Refusal(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    Kind kind;
};

struct Published {
    Run run;
    bool created = false;
};

class Service {
public:
    // `now` gives the time a run is published, as UTC ISO 8601.
    Service(Store& store, Verifier& verifier, std::string version, std::size_t upload_limit,
            std::function<std::string()> now);

    // The same bytes again give the run they gave before.
    Published publish(const std::string& name, const std::vector<unsigned char>& recording);
    Run run(std::int64_t id);
    std::vector<unsigned char> recording(const Run& run);
    Page board(const Filter& filter, const std::optional<Cursor>& after);
    // Replays every run another version judged and keeps the new verdict; a
    // run no longer in sync stays kept, off the board. Returns how many parted.
    // Stops early once `stopping` says so.
    std::size_t judge_again(const std::function<bool()>& stopping = [] { return false; });

    std::size_t upload_limit() const { return upload_limit_; }

private:
    Store& store_;
    Verifier& verifier_;
    std::string version_;
    std::size_t upload_limit_;
    std::function<std::string()> now_;
};

// The name trimmed of spaces at either end: 1 to 32 characters of UTF-8 and
// no control characters, else a BadName refusal.
std::string checked_name(const std::string& name);
std::string sha256_hex(const std::vector<unsigned char>& bytes);
// The current time, UTC, ISO 8601 to the second.
std::string utc_now();

}  // namespace runs
