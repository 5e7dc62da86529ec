// What both databases do, written once over a session of statements: the
// runs, the board, publishing under an owned name, the publication queue,
// blocks, reports and the moderators' actions. Each database gives the
// session, the transactions and its few words of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/runs/moderation.h"
#include "server/runs/queue.h"
#include "server/runs/store.h"

namespace store {

// A statement's parameter: text, or NULL, or a recording's raw bytes,
// bound where they lie: a recording is never copied to be kept.
struct Value {
    std::optional<std::string> text;
    const std::vector<unsigned char>* bytes = nullptr;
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
    // The first column of the first row as raw bytes, if there is a row.
    virtual std::optional<std::vector<unsigned char>> bytes(const std::string& sql,
                                                            const std::vector<Value>& values = {}) = 0;
};

// What to run instead, in a sentence, for a store this program does not copy.
struct BackupElsewhere : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SqlStore : public runs::Store, public runs::Moderation, public runs::PublicationQueue {
public:
    // Before serving: what the store holds is whole and it can be written;
    // a StoreError saying why not.
    void check_at_start();
    // Why the store cannot serve just now: it cannot be reached or written
    // (tried in a transaction rolled back), or its last write found the
    // disk full or read-only; none when it can.
    std::optional<std::string> why_not_ready();
    // Copies the whole store, as it stands at one moment, into `file` while
    // servers go on using it; a BackupElsewhere where the database's own
    // tools must do it.
    virtual void backup_to(const std::string& file) = 0;

    std::optional<runs::Run> find(std::int64_t id) override;
    std::optional<runs::Run> find_recording(const std::string& sha256) override;
    std::optional<std::vector<unsigned char>> recording(const std::string& sha256) override;
    std::vector<runs::Run> board(const runs::Filter& filter, const std::optional<runs::Cursor>& after,
                                 std::size_t limit) override;
    std::vector<runs::Run> verified_by_other(const std::string& version, std::int64_t after, std::size_t limit) override;
    bool claim(std::int64_t id, std::int64_t until, std::int64_t now) override;
    void set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version) override;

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
    std::vector<runs::Run> runs_matching(const runs::RunQuery& query) override;
    std::vector<runs::LogEntry> log() override;

    void enqueue(const runs::QueuedUpload& upload) override;
    std::optional<std::string> under_way_as(const std::string& sha256, const std::string& key_hash) override;
    runs::QueueCounts counts(const std::string& client, std::int64_t minute_from, std::int64_t hour_from) override;
    std::optional<runs::QueueClaim> claim_upload(std::int64_t now, std::int64_t lease_until) override;
    bool extend_lease(const std::string& id, std::int64_t token, std::int64_t lease_until) override;
    void give_back(const std::string& id, std::int64_t token) override;
    bool finish(const runs::Finishing& finishing, const runs::KeptAnswer& answer) override;
    AddedAndFinished add_and_finish(const runs::Run& run, const std::vector<unsigned char>& recording,
                                    const runs::NameClaim& claim,
                                    const std::function<bool(const std::string&)>& may_publish,
                                    const runs::Finishing& finishing) override;
    std::optional<runs::QueueState> state(const std::string& id) override;
    std::vector<std::string> finished_of(const std::vector<std::string>& ids) override;
    std::size_t forget_finished(std::int64_t before, std::size_t most) override;

protected:
    // Runs `work` in one transaction: committed if it returns, rolled back
    // if it throws. It may run again on a fresh connection if the first broke.
    virtual void transaction(const std::function<void(Session&)>& work) = 0;
    // The same for work that only reads, which need not wait for writers.
    virtual void reading(const std::function<void(Session&)>& work) = 0;
    // Within a claim's transaction, before it looks: claims one at a time,
    // so that no client gets two verifiers by claiming on two at once.
    virtual void claims_in_turn(Session&) {}
    // What a claim's search adds so that claimers pass rows another holds.
    virtual const char* skip_held() const { return ""; }
    // What a read adds to hold its rows until the transaction ends (SQLite's
    // one writer at a time holds them already).
    virtual const char* hold_row() const { return ""; }
    // Tells every process of the site, once the transaction commits, that
    // the queue changed (`payload` as when_changed's id).
    virtual void announce(Session& session, const std::string& payload) = 0;
    // Once the schema is made, in one transaction: gives runs kept before
    // names had owners their name's skeleton, and makes skeletons an earlier
    // version's rules made again by today's (runs::kSkeletonRules).
    void upgrade_names();
    // Whether the database's own check finds its pages whole: none if so,
    // else what it found.
    virtual std::optional<std::string> integrity_problem() { return std::nullopt; }
    // Each transaction's end, told by the database: logged as the database
    // is lost and back, counted, and a write fault kept for readiness.
    void failed(const runs::StoreError& error);
    void succeeded(bool wrote);

private:
    // Tries a write in a transaction that is then rolled back.
    void try_writing();
    static void name_owners(Session& session);
    void respell_names(Session& session);

    std::mutex health_mutex_;
    // Checked at start: faults from then on are the log's; before, the one
    // line that ends the start says them.
    bool serving_ = false;
    bool lost_ = false;
    // The last write fault, and when: trusted over a trial write for a
    // minute, since a full disk takes a trial that is never committed.
    std::optional<std::string> unwritable_;
    std::chrono::steady_clock::time_point unwritable_at_;

    void add_in(Session& session, runs::Added& added, const runs::Run& run, const std::vector<unsigned char>& recording,
                const runs::NameClaim& claim, const std::function<bool(const std::string&)>& may_publish);
};

}  // namespace store
