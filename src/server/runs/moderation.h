// What the people who run a site do to keep its board clean, each action
// kept in a log that is never emptied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/runs/run.h"

namespace runs {

struct LogEntry {
    std::string at;      // UTC, ISO 8601
    std::string actor;   // the system user who took it
    std::string action;  // "hide", "restore", "rename", ...
    std::string target;  // the run, name, range or report it was taken on
    std::string reason;
};

struct OpenReport {
    std::int64_t id = 0;
    Run run;
    std::string reason;
    std::string note;
    std::string address;
    std::string made;
};

enum class Renamed { Done, Unknown, Taken };

// Which runs a moderator looks for, hidden ones and runs out of sync too.
struct RunQuery {
    // A name's skeleton.
    std::optional<std::string> owner;
    std::optional<std::uint32_t> world;
    // Only runs with an open report.
    bool reported = false;
    std::size_t limit = 100;
};

// Each action is logged with `entry` in the same transaction; one that
// names what is not there changes nothing, logs nothing and says false.
class Moderation {
public:
    virtual ~Moderation() = default;
    // Takes the run off every list, its reports closed; its bytes stay.
    virtual bool hide(std::int64_t run, const LogEntry& entry) = 0;
    virtual bool restore(std::int64_t run, const LogEntry& entry) = 0;
    // The name's runs and its claim go to the new name; the key stays.
    virtual Renamed rename(const std::string& skeleton, const std::string& new_name, const std::string& new_skeleton,
                           const LogEntry& entry) = 0;
    // Forgets the name's key: the next publication claims it.
    virtual bool free_name(const std::string& skeleton, const LogEntry& entry) = 0;
    virtual void block(const std::string& range, std::int64_t until, const LogEntry& entry) = 0;
    virtual bool unblock(const std::string& range, const LogEntry& entry) = 0;
    virtual bool dismiss(std::int64_t report, const LogEntry& entry) = 0;
    virtual std::vector<OpenReport> open_reports() = 0;
    // The newest runs that match, newest first.
    virtual std::vector<Run> runs_matching(const RunQuery& query) = 0;
    virtual std::vector<LogEntry> log() = 0;
};

}  // namespace runs
