// What both databases do the same way, written once over a session of
// statements: publishing under an owned name, blocks, reports and the
// moderators' actions. Each database gives the session and the transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/runs/moderation.h"
#include "server/runs/store.h"

namespace store {

// A statement's parameter: text, a recording's raw bytes, or NULL.
struct Value {
    std::optional<std::string> text;
    bool binary = false;
};
using Row = std::vector<std::optional<std::string>>;

// Statements on one connection inside one transaction. Parameters are
// marked ?1, ?2, ...
class Session {
public:
    virtual ~Session() = default;
    virtual std::vector<Row> rows(const std::string& sql, const std::vector<Value>& values = {}) = 0;
    // How many rows the statement changed.
    virtual std::size_t change(const std::string& sql, const std::vector<Value>& values = {}) = 0;
};

class SqlStore : public runs::Store, public runs::Moderation {
public:
    runs::Added add(const runs::Run& run, const std::vector<unsigned char>& recording, const runs::NameClaim& claim,
                    const std::function<bool(const std::string& owner_key_hash)>& may_publish) override;
    std::optional<runs::NameOwner> name_owner(const std::string& skeleton) override;
    std::vector<runs::Block> blocks(std::int64_t now) override;
    void add_report(const runs::Report& report) override;
    std::vector<runs::BestTime> best_per_world(const std::string& owner) override;

    bool hide(std::int64_t run, const runs::LogEntry& entry) override;
    bool restore(std::int64_t run, const runs::LogEntry& entry) override;
    runs::Renamed rename(const std::string& skeleton, const std::string& new_name, const std::string& new_skeleton,
                         const runs::LogEntry& entry) override;
    bool free_name(const std::string& skeleton, const runs::LogEntry& entry) override;
    void block(const std::string& range, std::int64_t until, const runs::LogEntry& entry) override;
    bool unblock(const std::string& range, const runs::LogEntry& entry) override;
    bool dismiss(std::int64_t report, const runs::LogEntry& entry) override;
    std::vector<runs::OpenReport> open_reports() override;
    std::vector<runs::LogEntry> log() override;

protected:
    // Runs `work` in one transaction: committed if it returns, rolled back
    // if it throws. It may run again on a fresh connection if the first broke.
    virtual void transaction(const std::function<void(Session&)>& work) = 0;
    // Once the schema is made: gives runs kept before names had owners
    // their name's skeleton.
    static void name_owners(Session& session);
};

}  // namespace store
