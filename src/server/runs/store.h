// Where runs are kept: what the runs logic needs of a database.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/runs/run.h"

namespace runs {

// The database failed or cannot be reached; what() says how, in one line.
struct StoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Store {
public:
    virtual ~Store() = default;
    // Keeps the run and its recording in one transaction, unless a run with
    // the same recording (its SHA-256) is kept already. Returns the kept run
    // and whether it is new. Once it returns, the run survives a crash.
    virtual std::pair<Run, bool> add(const Run& run, const std::vector<unsigned char>& recording) = 0;
    virtual std::optional<Run> find(std::int64_t id) = 0;
    virtual std::optional<Run> find_recording(const std::string& sha256) = 0;
    virtual std::optional<std::vector<unsigned char>> recording(const std::string& sha256) = 0;
    // The board's runs in sync after `after`, at most `limit` of them.
    virtual std::vector<Run> board(const Filter& filter, const std::optional<Cursor>& after, std::size_t limit) = 0;
    // Runs after `after` (an id) whose verdict another version of the
    // server gave, by id, at most `limit` of them.
    virtual std::vector<Run> verified_by_other(const std::string& version, std::int64_t after, std::size_t limit) = 0;
    // Takes the judging of run `id` again until `until` (seconds since 1970)
    // unless another server holds it past `now`: true if this one has it.
    virtual bool claim(std::int64_t id, std::int64_t until, std::int64_t now) = 0;
    // Keeps the new verdict and lets the claim go.
    virtual void set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version) = 0;
};

}  // namespace runs
