/*
 * Carries out the store's operations as callbacks run on a Session inside transaction() or
 * reading(). Races between servers are mostly settled by the SQL itself: a conditional change
 * reports how many rows it touched, and that count tells the caller whether it won. An upload goes
 * from waiting to verifying to done, and each claim raises its token, which later steps must
 * present to have any effect. The moderators' changes write their log entry in the same
 * transaction as the change. Health flags, kept under health_mutex_, follow from failed() and
 * succeeded().
 */
#include "server/store/sql_store.h"

#include "server/runs/names.h"
#include "server/store/sql.h"
#include "server/telemetry/log.h"
#include "server/telemetry/metrics.h"

namespace store {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }
std::string question_mark(int n) { return "?" + std::to_string(n); }

// The condition is pasted into the SQL, so it must be fixed text with the single mark ?1; only the
// value travels as a parameter. Just the first row is used, which suits conditions on the id or
// the sha256.
std::optional<runs::Run> run_with(Session& session, const std::string& condition, const std::string& value)
{
    const auto found = session.rows(std::string("SELECT ") + kRunColumns + " FROM runs WHERE " + condition, {{value}});
    return found.empty() ? std::nullopt : std::optional(run_from(found.front()));
}

// Works in the caller's session, so the entry is committed or rolled back together with the change
// it records.
void add_to_log(Session& session, const runs::LogEntry& entry)
{
    session.change("INSERT INTO moderation_log (at, actor, action, target, reason) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {{entry.at}, {entry.actor}, {entry.action}, {entry.target}, {entry.reason}});
}

// Ends a transaction that was only a trial.
struct RolledBack {};

}  // namespace

// The exception thrown after the UPDATE makes the transaction end without a commit. A StoreError
// is not caught here and reaches the caller, who words it. The trial needs the name_rules table,
// which respell_names makes if it is missing.
void SqlStore::try_writing()
{
    try {
        // A row's write, not a table's: a probe every few seconds leaves the catalog alone.
        transaction([](Session& session) {
            session.change("UPDATE name_rules SET version = version");
            throw RolledBack{};
        });
    } catch (const RolledBack&) {
        // It reached the database: a loss is over, though nothing was committed.
        succeeded(false);
    }
}

// Damage is looked for before the write trial, so that a broken file is reported as damaged and
// not merely as unwritable. Both errors carry their fault on to the caller.
void SqlStore::check_at_start()
{
    if (const auto problem = integrity_problem())
        throw runs::StoreError("the database is damaged: " + *problem, runs::StoreError::Fault::Damaged);
    try {
        try_writing();
    } catch (const runs::StoreError& error) {
        throw runs::StoreError(std::string("the database cannot be written: ") + error.what(), error.fault);
    }
    // Set only once both checks have passed. Until then failed() counts errors but neither logs
    // them nor remembers them, as the exception already tells whoever is starting the server.
    std::lock_guard lock(health_mutex_);
    serving_ = true;
}

// Returns nothing when the store is ready, otherwise the reason. The trial runs before the lock is
// taken, because succeeded() locks the same mutex.
std::optional<std::string> SqlStore::why_not_ready()
{
    try {
        try_writing();
    } catch (const runs::StoreError& error) {
        return std::string("the database: ") + error.what();
    }
    std::lock_guard lock(health_mutex_);
    // The trial commits nothing, so it can pass while real writes still fail. A failed write
    // therefore counts for a minute: after one at second 0 the store is not ready at second 59,
    // but is again at second 60 if no other has failed since.
    if (unwritable_ && std::chrono::steady_clock::now() - unwritable_at_ < std::chrono::minutes(1))
        return "the database cannot be written: " + *unwritable_;
    return std::nullopt;
}

// Logs the start of an outage and not each failure within it, so that a busy server does not flood
// its log while the database is away. The metric counts them all.
void SqlStore::failed(const runs::StoreError& error)
{
    telemetry::count_database_error();
    std::lock_guard lock(health_mutex_);
    if (!serving_)
        return;
    switch (error.fault) {
    case runs::StoreError::Fault::Unreachable:
        // exchange() returns the old flag, so only the failure that turns it from false to true is
        // logged.
        if (!std::exchange(lost_, true))
            telemetry::log_error("database lost", {{"error", error.what()}});
        break;
    case runs::StoreError::Fault::Unwritable:
        if (!unwritable_)
            telemetry::log_error("database cannot be written", {{"error", error.what()}});
        // Text and time are renewed on each failure, though only the first is logged: that starts
        // the minute in why_not_ready afresh.
        unwritable_ = error.what();
        unwritable_at_ = std::chrono::steady_clock::now();
        break;
    case runs::StoreError::Fault::Damaged:
        telemetry::log_error("database damaged", {{"error", error.what()}});
        break;
    }
}

// Any success, even a read or a trial, shows that the database can be reached. Only a success
// reported as a write clears the unwritable state, since reads can go on working when nothing can
// be written.
void SqlStore::succeeded(bool wrote)
{
    std::lock_guard lock(health_mutex_);
    if (std::exchange(lost_, false))
        telemetry::log_info("database back");
    if (wrote && unwritable_) {
        unwritable_.reset();
        telemetry::log_info("database written again");
    }
}

// Must run inside the caller's transaction. It ends in one of three ways: refused, with no run; a
// run that was kept before, with `created` false; or a new run, with `created` true. `claimed` is
// independent of the last two: known bytes sent under a free name claim that name and still add no
// run.
void SqlStore::add_in(Session& session, runs::Added& added, const runs::Run& run,
                      const std::vector<unsigned char>& recording, const runs::NameClaim& claim,
                      const std::function<bool(const std::string&)>& may_publish)
{
    added = {};
    // The run's owner is decided here, in the transaction that keeps it: the
    // name is claimed, or its row is held until the run is kept, so that a
    // rename or a free cannot come between and leave the run to a name
    // nobody owns. A second server claiming the same name waits on its key
    // until this one commits, then claims nothing.
    std::vector<Row> owner;
    for (;;) {
        added.claimed = session.change("INSERT INTO names (skeleton, shown, key_hash, claimed) VALUES (?1, ?2, ?3, ?4) "
                                       "ON CONFLICT (skeleton) DO NOTHING",
                                       {{claim.skeleton}, {claim.shown}, {claim.key_hash}, {claim.when}}) == 1;
        if (added.claimed)
            break;
        owner = session.rows(std::string("SELECT key_hash FROM names WHERE skeleton = ?1") + hold_row(), {{claim.skeleton}});
        // Renamed or freed since the claim was tried: it is free to claim.
        if (!owner.empty())
            break;
    }
    if (!added.claimed) {
        // Asked only when the name already has an owner, and given the key hash kept with it.
        // Nothing has been inserted at this point, so returning leaves the transaction without
        // changes.
        if (!may_publish(owner.front().at(0).value_or(""))) {
            // The same bytes, kept meanwhile under the name's first claim, are that run.
            if (const auto kept = run_with(session, "sha256 = ?1", run.sha256))
                added.run = *kept;
            else
                added.refused = true;
            return;
        }
    }
    // The recording goes in before the run, because runs.sha256 refers to it. Bytes that are
    // already kept are left as they are.
    session.change("INSERT INTO recordings (sha256, bytes) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
                   {{run.sha256}, {std::nullopt, &recording}});
    // The thirteen values follow kNewRunColumns, so their number has to match the marks in the
    // INSERT below.
    std::vector<Value> values;
    for (auto& value : run_values(run))
        values.push_back({value});
    // A second server adding the same bytes waits here on the unique key
    // until this one commits, then adds nothing.
    added.created = session.change(std::string("INSERT INTO runs (") + kNewRunColumns +
                                       ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
                                       "ON CONFLICT (sha256) DO NOTHING",
                                   values) == 1;
    // Read back instead of copied from `run`: the id comes from the database, and if the bytes
    // were known, the caller gets the older run with its own name and verdict.
    added.run = *run_with(session, "sha256 = ?1", run.sha256);
}

runs::Added SqlStore::add(const runs::Run& run, const std::vector<unsigned char>& recording,
                          const runs::NameClaim& claim, const std::function<bool(const std::string&)>& may_publish)
{
    runs::Added added;
    transaction([&](Session& session) { add_in(session, added, run, recording, claim, may_publish); });
    return added;
}

std::optional<runs::Run> SqlStore::find(std::int64_t id)
{
    std::optional<runs::Run> found;
    reading([&](Session& session) { found = run_with(session, "id = ?1", number(id)); });
    return found;
}

std::optional<runs::Run> SqlStore::find_recording(const std::string& sha256)
{
    std::optional<runs::Run> found;
    reading([&](Session& session) { found = run_with(session, "sha256 = ?1", sha256); });
    return found;
}

std::optional<std::vector<unsigned char>> SqlStore::recording(const std::string& sha256)
{
    std::optional<std::vector<unsigned char>> found;
    reading([&](Session& session) {
        found.reset();
        found = session.bytes("SELECT bytes FROM recordings WHERE sha256 = ?1", {{sha256}});
    });
    return found;
}

// Joins the sections of board_queries into one page. Each query may return up to `limit` rows, so
// the sum can be too long: with a limit of 20, 12 runs with the goal and 20 others make 32, cut to
// the first 20. If the first query fills the page, the second is not run.
std::vector<runs::Run> SqlStore::board(const runs::Filter& filter, const std::optional<runs::Cursor>& after,
                                       std::size_t limit)
{
    std::vector<runs::Run> found;
    reading([&](Session& session) {
        // Cleared inside the callback, so that running it again could not leave rows in the page
        // twice.
        found.clear();
        for (const Query& query : board_queries(filter, after, limit, question_mark)) {
            if (found.size() >= limit)
                break;
            std::vector<Value> values;
            for (const std::string& value : query.parameters)
                values.push_back({value});
            for (const Row& row : session.rows(query.sql, values))
                found.push_back(run_from(row));
        }
        if (found.size() > limit)
            found.resize(limit);
    });
    return found;
}

// Pages by id: the caller passes the last id it saw as `after`. Runs out of sync and hidden runs
// are included. A run leaves this list once set_verdict stores the given version for it.
std::vector<runs::Run> SqlStore::verified_by_other(const std::string& version, std::int64_t after, std::size_t limit)
{
    std::vector<runs::Run> found;
    reading([&](Session& session) {
        found.clear();
        for (const Row& row : session.rows(std::string("SELECT ") + kRunColumns +
                                               " FROM runs WHERE verified_by <> ?1 AND id > ?2 ORDER BY id LIMIT ?3",
                                           {{version}, {number(after)}, {number(static_cast<std::int64_t>(limit))}}))
            found.push_back(run_from(row));
    });
    return found;
}

// True for the one caller whose UPDATE found the run free or its claim run out. An unknown id also
// gives false.
bool SqlStore::claim(std::int64_t id, std::int64_t until, std::int64_t now)
{
    bool claimed = false;
    transaction([&](Session& session) {
        claimed = session.change(claim_run_sql(question_mark), {{number(until)}, {number(id)}, {number(now)}}) == 1;
    });
    return claimed;
}

// Verdict and version are stored in the same statement that clears claimed_until, so the claim
// ends exactly when the new verdict can be seen.
void SqlStore::set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version)
{
    transaction([&](Session& session) {
        session.change("UPDATE runs SET in_sync = ?1, verdict = ?2, verified_by = ?3, claimed_until = NULL WHERE id = ?4",
                       {{in_sync ? "1" : "0"}, {verdict}, {version}, {number(id)}});
    });
}

std::optional<runs::NameOwner> SqlStore::name_owner(const std::string& skeleton)
{
    std::optional<runs::NameOwner> owner;
    reading([&](Session& session) {
        const auto found = session.rows("SELECT shown, key_hash FROM names WHERE skeleton = ?1", {{skeleton}});
        owner.reset();
        if (!found.empty())
            owner = runs::NameOwner{found[0].at(0).value_or(""), found[0].at(1).value_or("")};
    });
    return owner;
}

// A block ends at its `until`: one until 500 is listed at 499 and no longer at 500. Its row stays
// in the table and is merely not returned.
std::vector<runs::Block> SqlStore::blocks(std::int64_t now)
{
    std::vector<runs::Block> found;
    reading([&](Session& session) {
        found.clear();
        for (const Row& row : session.rows("SELECT addresses, until, reason FROM blocks WHERE until > ?1", {{number(now)}}))
            found.push_back({row.at(0).value_or(""), std::stoll(row.at(1).value_or("0")), row.at(2).value_or("")});
    });
    return found;
}

void SqlStore::add_report(const runs::Report& report)
{
    transaction([&](Session& session) {
        session.change("INSERT INTO reports (run_id, reason, note, address, made) VALUES (?1, ?2, ?3, ?4, ?5)",
                       {{number(report.run_id)}, {report.reason}, {report.note}, {report.address}, {report.made}});
    });
}

// The rows come sorted by world, then time, then id, so the first row of each world is its best.
// From (3, 500, id 9), (3, 500, id 12) and (4, 80, id 2), runs 9 and 2 are kept: on equal times
// the lower id wins.
std::vector<runs::BestTime> SqlStore::best_per_world(const std::string& owner)
{
    std::vector<runs::BestTime> best;
    reading([&](Session& session) {
        best.clear();
        for (const Row& row : session.rows("SELECT world, goal_tick, id FROM runs WHERE owner = ?1 AND in_sync = 1 "
                                           "AND removed IS NULL AND goal_tick IS NOT NULL AND world IS NOT NULL "
                                           "ORDER BY world, goal_tick, id",
                                           {{owner}})) {
            const auto world = static_cast<std::uint32_t>(std::stoull(row.at(0).value_or("0")));
            // Comparing with the last entry alone is enough because the sort puts a world's rows
            // next to each other.
            if (best.empty() || best.back().world != world)
                best.push_back({world, std::stoull(row.at(1).value_or("0")), std::stoll(row.at(2).value_or("0"))});
        }
    });
    return best;
}

// The run stays in the table with the reason in `removed`, which takes it off the board and out of
// the best times. Its open reports are closed in the same transaction, so none stays open for a
// run already dealt with. An unknown id changes nothing and is not logged.
bool SqlStore::hide(std::int64_t run, const runs::LogEntry& entry)
{
    bool done = false;
    transaction([&](Session& session) {
        done = session.change("UPDATE runs SET removed = ?1 WHERE id = ?2", {{entry.reason}, {number(run)}}) == 1;
        if (!done)
            return;
        session.change("UPDATE reports SET closed = ?1 WHERE run_id = ?2 AND closed IS NULL", {{entry.at}, {number(run)}});
        add_to_log(session, entry);
    });
    return done;
}

// Reports that were closed by hiding the run stay closed. The run is matched by id alone, so
// restoring one that was not hidden also returns true and is logged.
bool SqlStore::restore(std::int64_t run, const runs::LogEntry& entry)
{
    bool done = false;
    transaction([&](Session& session) {
        done = session.change("UPDATE runs SET removed = NULL WHERE id = ?1", {{number(run)}}) == 1;
        if (done)
            add_to_log(session, entry);
    });
    return done;
}

// Unknown and Taken leave the database as it was and write no log entry. Done means that the name,
// its runs and the log were changed together.
runs::Renamed SqlStore::rename(const std::string& skeleton, const std::string& new_name, const std::string& new_skeleton,
                               const runs::LogEntry& entry)
{
    runs::Renamed renamed = runs::Renamed::Unknown;
    transaction([&](Session& session) {
        // Both tables are asked, because a freed name has no row in names while its runs still
        // carry it as owner.
        const auto known = [&](const std::string& owner) {
            return !session.rows("SELECT 1 FROM names WHERE skeleton = ?1", {{owner}}).empty() ||
                   !session.rows("SELECT 1 FROM runs WHERE owner = ?1 LIMIT 1", {{owner}}).empty();
        };
        renamed = runs::Renamed::Unknown;
        if (!known(skeleton))
            return;
        // Another's name, or a name with runs of its own, is not taken over.
        renamed = runs::Renamed::Taken;
        // A new spelling with the same skeleton skips this check, which would otherwise find the
        // name itself and call it taken.
        if (new_skeleton != skeleton && known(new_skeleton))
            return;
        // Changes no row if the name had been freed; the runs still move to the new name, without
        // anybody owning it.
        session.change("UPDATE names SET skeleton = ?1, shown = ?2 WHERE skeleton = ?3", {{new_skeleton}, {new_name}, {skeleton}});
        session.change("UPDATE runs SET name = ?1, owner = ?2 WHERE owner = ?3", {{new_name}, {new_skeleton}, {skeleton}});
        add_to_log(session, entry);
        renamed = runs::Renamed::Done;
    });
    return renamed;
}

// Only the claim goes. The runs keep their name and owner, and the skeleton is free for the next
// insertion in add_in.
bool SqlStore::free_name(const std::string& skeleton, const runs::LogEntry& entry)
{
    bool done = false;
    transaction([&](Session& session) {
        done = session.change("DELETE FROM names WHERE skeleton = ?1", {{skeleton}}) == 1;
        if (done)
            add_to_log(session, entry);
    });
    return done;
}

void SqlStore::block(const std::string& range, std::int64_t until, const runs::LogEntry& entry)
{
    transaction([&](Session& session) {
        session.change("INSERT INTO blocks (addresses, until, reason) VALUES (?1, ?2, ?3)",
                       {{range}, {number(until)}, {entry.reason}});
        add_to_log(session, entry);
    });
}

bool SqlStore::unblock(const std::string& range, const runs::LogEntry& entry)
{
    bool done = false;
    transaction([&](Session& session) {
        // One range can have several rows, as block() adds one each time, so more than one
        // deletion is a success too. The text must match exactly what was given to block().
        done = session.change("DELETE FROM blocks WHERE addresses = ?1", {{range}}) > 0;
        if (done)
            add_to_log(session, entry);
    });
    return done;
}

// Asking for a report that is still open keeps the first closing time and makes a second dismissal
// return false without a log entry.
bool SqlStore::dismiss(std::int64_t report, const runs::LogEntry& entry)
{
    bool done = false;
    transaction([&](Session& session) {
        done = session.change("UPDATE reports SET closed = ?1 WHERE id = ?2 AND closed IS NULL", {{entry.at}, {number(report)}}) == 1;
        if (done)
            add_to_log(session, entry);
    });
    return done;
}

// One statement serves every mix of filters: a NULL owner or world, or a `reported` of 0, makes
// its part of the condition true for all runs. The casts give the parameters a type, which
// PostgreSQL cannot work out from a comparison with NULL. Hidden runs and runs out of sync are
// found as well.
std::vector<runs::Run> SqlStore::runs_matching(const runs::RunQuery& query)
{
    std::vector<runs::Run> found;
    const std::optional<std::string> world = query.world ? std::optional(number(*query.world)) : std::nullopt;
    reading([&](Session& session) {
        found.clear();
        for (const Row& row : session.rows(
                 std::string("SELECT ") + kRunColumns +
                     " FROM runs WHERE (CAST(?1 AS TEXT) IS NULL OR owner = CAST(?1 AS TEXT)) AND "
                     "(CAST(?2 AS BIGINT) IS NULL OR world = CAST(?2 AS BIGINT)) AND "
                     "(CAST(?3 AS INTEGER) = 0 OR id IN (SELECT run_id FROM reports WHERE closed IS NULL)) "
                     "ORDER BY id DESC LIMIT " +
                     number(static_cast<std::int64_t>(query.limit)),
                 {{query.owner}, {world}, {query.reported ? "1" : "0"}}))
            found.push_back(run_from(row));
    });
    return found;
}

std::vector<runs::OpenReport> SqlStore::open_reports()
{
    std::vector<runs::OpenReport> found;
    reading([&](Session& session) {
        found.clear();
        for (const Row& row : session.rows("SELECT id, run_id, reason, note, address, made FROM reports "
                                           "WHERE closed IS NULL ORDER BY id")) {
            runs::OpenReport report;
            report.id = std::stoll(row.at(0).value_or("0"));
            // A report whose run is not found is still listed, with a default run, so that it can
            // be dismissed.
            if (auto run = run_with(session, "id = ?1", row.at(1).value_or("0")))
                report.run = *run;
            report.reason = row.at(2).value_or("");
            report.note = row.at(3).value_or("");
            report.address = row.at(4).value_or("");
            report.made = row.at(5).value_or("");
            found.push_back(report);
        }
    });
    return found;
}

std::vector<runs::LogEntry> SqlStore::log()
{
    std::vector<runs::LogEntry> entries;
    reading([&](Session& session) {
        entries.clear();
        for (const Row& row : session.rows("SELECT at, actor, action, target, reason FROM moderation_log ORDER BY id"))
            entries.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or(""),
                               row.at(3).value_or(""), row.at(4).value_or("")});
    });
    return entries;
}

namespace {

std::optional<std::int64_t> optional_number(const std::optional<std::string>& text)
{
    return text ? std::optional(std::stoll(*text)) : std::nullopt;
}

// The answer's columns, set once a publication is finished, in this order.
constexpr const char* kFinishSql =
    "UPDATE publications SET state = 'done', recording = NULL, lease_until = NULL, finished = ?3, replay_ms = ?4, "
    "run_id = ?5, created = ?6, claimed = ?7, refusal = ?8, message = ?9, retry_after = ?10 "
    "WHERE id = ?1 AND token = ?2 AND state = 'verifying'";

// The order is that of ?1 to ?10 in kFinishSql. The first two only select the row: id and token
// must both fit. A refused upload gets NULL as its run id.
std::vector<Value> finish_values(const runs::Finishing& finishing, const runs::KeptAnswer& answer)
{
    return {{finishing.id},
            {number(finishing.token)},
            {number(finishing.now)},
            {number(finishing.replay_ms)},
            {answer.refusal.empty() ? std::optional(number(answer.run_id)) : std::nullopt},
            {answer.created ? "1" : "0"},
            {answer.claimed ? "1" : "0"},
            {answer.refusal},
            {answer.message},
            {answer.retry_after ? std::optional(number(*answer.retry_after)) : std::nullopt}};
}

// Thrown inside a transaction to roll it back: the claim had been lost.
struct ClaimLost {};

}  // namespace

// The upload is announced inside the transaction that adds it. An empty id is announced for work
// that is waiting, here and in give_back, and the publication's id once its answer is in.
void SqlStore::enqueue(const runs::QueuedUpload& upload)
{
    transaction([&](Session& session) {
        session.change("INSERT INTO publications (id, state, recording, sha256, name, key_hash, address, client, admitted) "
                       "VALUES (?1, 'waiting', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                       {{upload.id},
                        {std::nullopt, &upload.recording},
                        {upload.sha256},
                        {upload.name},
                        {upload.key_hash},
                        {upload.address},
                        {upload.client},
                        {number(upload.admitted)}});
        announce(session, "");
    });
}

// Finds the same bytes sent with the same key and not yet answered, so both must match. If there
// are several, the one admitted first is returned.
std::optional<std::string> SqlStore::under_way_as(const std::string& sha256, const std::string& key_hash)
{
    std::optional<std::string> id;
    reading([&](Session& session) {
        const auto found = session.rows("SELECT id FROM publications WHERE sha256 = ?1 AND key_hash = ?2 AND state <> 'done' "
                                        "ORDER BY admitted LIMIT 1",
                                        {{sha256}, {key_hash}});
        id = found.empty() ? std::nullopt : found.front().at(0);
    });
    return id;
}

// All six figures come from one statement, so they describe the same moment. Both windows include
// their first instant. An empty window gives NULL for its oldest entry, which becomes an empty
// optional, while the sum of replay times becomes 0. The count for the minute includes uploads
// that are already done.
runs::QueueCounts SqlStore::counts(const std::string& client, std::int64_t minute_from, std::int64_t hour_from)
{
    runs::QueueCounts counts;
    reading([&](Session& session) {
        const Row row = session.rows(
            "SELECT (SELECT count(*) FROM publications WHERE state <> 'done'), "
            "(SELECT count(*) FROM publications WHERE state <> 'done' AND client = ?1), "
            "(SELECT count(*) FROM publications WHERE client = ?1 AND admitted >= ?2), "
            "(SELECT min(admitted) FROM publications WHERE client = ?1 AND admitted >= ?2), "
            "(SELECT coalesce(sum(replay_ms), 0) FROM publications WHERE client = ?1 AND state = 'done' AND finished >= ?3), "
            "(SELECT min(finished) FROM publications WHERE client = ?1 AND state = 'done' AND finished >= ?3)",
            {{client}, {number(minute_from)}, {number(hour_from)}}).at(0);
        counts.under_way = std::stoull(row.at(0).value_or("0"));
        counts.under_way_from = std::stoull(row.at(1).value_or("0"));
        counts.this_minute = std::stoull(row.at(2).value_or("0"));
        counts.oldest_this_minute = optional_number(row.at(3));
        counts.replay_this_hour = std::stoll(row.at(4).value_or("0"));
        counts.oldest_this_hour = optional_number(row.at(5));
    });
    return counts;
}

std::optional<runs::QueueClaim> SqlStore::claim_upload(std::int64_t now, std::int64_t lease_until)
{
    std::optional<runs::QueueClaim> claimed;
    transaction([&](Session& session) {
        claimed.reset();
        // Claimers take turns before they choose. Without this, two of them could both see a
        // client with nothing being verified and take two of its uploads at once.
        claims_in_turn(session);
        // The oldest upload of a client none of whose uploads is being verified.
        const auto rows = session.rows(
            std::string("UPDATE publications SET state = 'verifying', token = token + 1, lease_until = ?2 "
                        "WHERE id = (SELECT p.id FROM publications p "
                        "WHERE (p.state = 'waiting' OR (p.state = 'verifying' AND p.lease_until < ?1)) "
                        "AND NOT EXISTS (SELECT 1 FROM publications q WHERE q.client = p.client "
                        "AND q.state = 'verifying' AND q.lease_until >= ?1) "
                        "ORDER BY p.admitted, p.id LIMIT 1") +
                skip_held() + ") RETURNING id, token, name, key_hash, address, client, sha256, admitted",
            {{number(now)}, {number(lease_until)}});
        if (rows.empty())
            return;
        const Row& row = rows.front();
        runs::QueueClaim claim;
        claim.upload.id = row.at(0).value_or("");
        claim.token = std::stoll(row.at(1).value_or("0"));
        claim.upload.name = row.at(2).value_or("");
        claim.upload.key_hash = row.at(3).value_or("");
        claim.upload.address = row.at(4).value_or("");
        claim.upload.client = row.at(5).value_or("");
        claim.upload.sha256 = row.at(6).value_or("");
        claim.upload.admitted = std::stoll(row.at(7).value_or("0"));
        // The bytes are read apart from the text columns, but in the same transaction, so they
        // belong to the upload just claimed. If there are none, the claim carries an empty
        // recording.
        claim.upload.recording =
            session.bytes("SELECT recording FROM publications WHERE id = ?1", {{claim.upload.id}}).value_or(
                std::vector<unsigned char>());
        claimed = std::move(claim);
    });
    return claimed;
}

// False tells the holder that the upload is no longer its own: taken over, given back or finished.
// A lease that has run out can still be extended as long as nobody else has claimed the upload.
bool SqlStore::extend_lease(const std::string& id, std::int64_t token, std::int64_t lease_until)
{
    bool held = false;
    transaction([&](Session& session) {
        held = session.change("UPDATE publications SET lease_until = ?3 WHERE id = ?1 AND token = ?2 AND state = 'verifying'",
                              {{id}, {number(token)}, {number(lease_until)}}) == 1;
    });
    return held;
}

// The upload keeps its time of admission and with it its place in the queue. Its token stays too,
// so the next claim gets a higher one. With an outdated token nothing changes and nothing is
// announced.
void SqlStore::give_back(const std::string& id, std::int64_t token)
{
    transaction([&](Session& session) {
        if (session.change("UPDATE publications SET state = 'waiting', lease_until = NULL "
                           "WHERE id = ?1 AND token = ?2 AND state = 'verifying'",
                           {{id}, {number(token)}}) == 1)
            announce(session, "");
    });
}

// The first answer stands: a second call finds the state 'done', changes no row and returns false.
// Only an answer that was kept is announced.
bool SqlStore::finish(const runs::Finishing& finishing, const runs::KeptAnswer& answer)
{
    bool kept = false;
    transaction([&](Session& session) {
        kept = session.change(kFinishSql, finish_values(finishing, answer)) == 1;
        if (kept)
            announce(session, finishing.id);
    });
    return kept;
}

// Keeps the run and the publication's answer in one transaction, so that a stop between them
// cannot leave a run whose upload is verified again. With `lost` set, neither was kept.
SqlStore::AddedAndFinished SqlStore::add_and_finish(const runs::Run& run, const std::vector<unsigned char>& recording,
                                                    const runs::NameClaim& claim,
                                                    const std::function<bool(const std::string&)>& may_publish,
                                                    const runs::Finishing& finishing)
{
    AddedAndFinished done;
    try {
        transaction([&](Session& session) {
            add_in(session, done.added, run, recording, claim, may_publish);
            // A refusal leaves the publication in 'verifying' with its token valid, so the caller
            // still has to store the refusal with finish().
            if (done.added.refused)
                return;
            runs::KeptAnswer answer;
            answer.run_id = done.added.run.id;
            answer.created = done.added.created;
            answer.claimed = done.added.claimed;
            // Another verifier took the upload over: its answer is the one kept.
            if (session.change(kFinishSql, finish_values(finishing, answer)) != 1)
                throw ClaimLost{};
            announce(session, finishing.id);
        });
    } catch (const ClaimLost&) {
        // What add_in filled in describes rows that were rolled back, so none of it may reach the
        // caller.
        done = {};
        done.lost = true;
    }
    return done;
}

// Three results are possible: nothing for an unknown id, a state without an answer while the
// upload is under way, and a state with its answer once it is done.
std::optional<runs::QueueState> SqlStore::state(const std::string& id)
{
    std::optional<runs::QueueState> found;
    reading([&](Session& session) {
        found.reset();
        const auto rows = session.rows(
            "SELECT state, run_id, created, claimed, refusal, message, retry_after FROM publications WHERE id = ?1", {{id}});
        if (rows.empty())
            return;
        const Row& row = rows.front();
        found.emplace();
        if (row.at(0) != "done")
            return;
        runs::KeptAnswer answer;
        answer.run_id = optional_number(row.at(1)).value_or(0);
        answer.created = row.at(2) == "1";
        answer.claimed = row.at(3) == "1";
        answer.refusal = row.at(4).value_or("");
        answer.message = row.at(5).value_or("");
        if (const auto retry = optional_number(row.at(6)))
            answer.retry_after = static_cast<unsigned>(*retry);
        found->answer = answer;
    });
    return found;
}

std::vector<std::string> SqlStore::finished_of(const std::vector<std::string>& ids)
{
    std::vector<std::string> finished;
    // Returns early because an empty list would give "IN ()", which PostgreSQL does not accept.
    if (ids.empty())
        return finished;
    reading([&](Session& session) {
        finished.clear();
        std::string sql = "SELECT id FROM publications WHERE state = 'done' AND id IN (";
        std::vector<Value> values;
        // Numbers one mark for each id: three ids give "?1, ?2, ?3". Ids that are unknown or still
        // under way are simply absent from the result, whose order need not be that of `ids`.
        for (const std::string& id : ids) {
            values.push_back({id});
            sql += (values.size() > 1 ? ", ?" : "?") + std::to_string(values.size());
        }
        for (const Row& row : session.rows(sql + ")", values))
            finished.push_back(row.at(0).value_or(""));
    });
    return finished;
}

// Deletes the oldest answers first and at most `most` in one call, which keeps the transaction
// short; a result equal to `most` means that there may be more. Uploads under way are not touched.
// For a forgotten id, state() returns nothing.
std::size_t SqlStore::forget_finished(std::int64_t before, std::size_t most)
{
    std::size_t forgotten = 0;
    transaction([&](Session& session) {
        forgotten = session.change("DELETE FROM publications WHERE id IN (SELECT id FROM publications "
                                   "WHERE state = 'done' AND finished < ?1 ORDER BY finished LIMIT ?2)",
                                   {{number(before)}, {number(static_cast<std::int64_t>(most))}});
    });
    return forgotten;
}

// Owners are filled in first and on each call, because respell_names returns early once the rules
// are up to date and would then leave runs without an owner.
void SqlStore::upgrade_names()
{
    transaction([this](Session& session) {
        name_owners(session);
        respell_names(session);
    });
}

void SqlStore::respell_names(Session& session)
{
    // One server at a time: the second finds it done.
    claims_in_turn(session);
    session.change("CREATE TABLE IF NOT EXISTS name_rules (version INTEGER NOT NULL)");
    const auto kept = session.rows("SELECT version FROM name_rules");
    // A missing row counts as older rules. Rules newer than this program's are left alone, so an
    // older server does not turn the names back.
    if (!kept.empty() && std::stoi(kept.front().at(0).value_or("0")) >= runs::kSkeletonRules)
        return;
    // Oldest claim first: a name that now reads as an older one's stays as
    // it was, with its runs, for a moderator to rename.
    for (const Row& row : session.rows("SELECT skeleton, shown FROM names ORDER BY claimed, skeleton")) {
        const std::string old_skeleton = row.at(0).value_or("");
        const std::string shown = row.at(1).value_or("");
        const std::string skeleton = runs::name_skeleton(shown);
        if (skeleton == old_skeleton)
            continue;
        if (!session.rows("SELECT 1 FROM names WHERE skeleton = ?1", {{skeleton}}).empty()) {
            telemetry::log_warning("name reads as another's", {{"name", shown}, {"as", skeleton}});
            continue;
        }
        // Name and runs change together, since the runs are tied to their name only by this text.
        session.change("UPDATE names SET skeleton = ?1 WHERE skeleton = ?2", {{skeleton}, {old_skeleton}});
        session.change("UPDATE runs SET owner = ?1 WHERE owner = ?2", {{skeleton}, {old_skeleton}});
    }
    // Runs of names nobody owns now (freed) follow their names.
    for (const Row& row : session.rows("SELECT id, name FROM runs r WHERE NOT EXISTS "
                                       "(SELECT 1 FROM names n WHERE n.skeleton = r.owner)"))
        session.change("UPDATE runs SET owner = ?1 WHERE id = ?2",
                       {{runs::name_skeleton(row.at(1).value_or(""))}, {row.at(0).value_or("0")}});
    // The table holds a single row, hence the deletion before the insertion. The version is
    // written last, in the same transaction as the names, so an upgrade that breaks off is done
    // again from the start.
    session.change("DELETE FROM name_rules");
    session.change("INSERT INTO name_rules (version) VALUES (?1)", {{number(runs::kSkeletonRules)}});
}

// Only runs without an owner are touched, so repeating it does no work. The owner is derived from
// the name the run was published under.
void SqlStore::name_owners(Session& session)
{
    for (const Row& row : session.rows("SELECT id, name FROM runs WHERE owner IS NULL"))
        session.change("UPDATE runs SET owner = ?1 WHERE id = ?2",
                       {{runs::name_skeleton(row.at(1).value_or(""))}, {row.at(0).value_or("0")}});
}

}  // namespace store
