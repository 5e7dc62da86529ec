// Where runs are kept: what the runs logic needs of a database.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/runs/run.h"

namespace runs {

// The database failed or cannot be reached; what() says how, in one line.
struct StoreError : std::runtime_error {
    enum class Fault {
        // Cannot be reached, or busy: asking again soon may work.
        Unreachable,
        // Its disk is full, or it is read-only: nothing more can be kept until an operator acts.
        Unwritable,
        // What it holds is damaged.
        Damaged,
    };
    explicit StoreError(const std::string& message, Fault fault = Fault::Unreachable)
        : std::runtime_error(message), fault(fault)
    {
    }
    Fault fault;
};

// The one who claimed a name.
struct NameOwner {
    std::string shown;
    std::string key_hash;
};

// A publication's name, to be claimed for `key_hash` if nobody owns it.
struct NameClaim {
    std::string skeleton;
    std::string shown;
    std::string key_hash;
    std::string when;
};

struct Added {
    Run run;
    // The run is new; the name was claimed by it.
    bool created = false;
    bool claimed = false;
    // The name's owner did not allow it: nothing was kept.
    bool refused = false;
};

// Publishing and reporting refused from a range of addresses.
struct Block {
    std::string range;
    std::int64_t until = 0;
    std::string reason;
};

struct Report {
    std::int64_t run_id = 0;
    std::string reason;
    std::string note;
    std::string address;
    std::string made;
};

class Store {
public:
    virtual ~Store() = default;
    // Keeps the run and its recording in one transaction, unless a run with
    // the same recording (its SHA-256) is kept already (that run is given
    // back), and claims the name for `claim.key_hash` unless it is owned;
    // then the run is kept only if `may_publish` accepts the owner's key
    // hash. Once it returns, the run survives a crash.
    virtual Added add(const Run& run, const std::vector<unsigned char>& recording, const NameClaim& claim,
                      const std::function<bool(const std::string& owner_key_hash)>& may_publish) = 0;
    virtual std::optional<NameOwner> name_owner(const std::string& skeleton) = 0;
    // The blocks in force at `now` (seconds since 1970).
    virtual std::vector<Block> blocks(std::int64_t now) = 0;
    virtual void add_report(const Report& report) = 0;
    // A name's fastest run of each world it took the goal in, by world.
    virtual std::vector<BestTime> best_per_world(const std::string& owner) = 0;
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
