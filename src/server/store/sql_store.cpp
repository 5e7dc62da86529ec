#include "server/store/sql_store.h"

#include "server/runs/names.h"
#include "server/store/sql.h"

namespace store {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

std::optional<runs::Run> run_with(Session& session, const std::string& condition, const std::string& value)
{
    const auto found = session.rows(std::string("SELECT ") + kRunColumns + " FROM runs WHERE " + condition, {{value}});
    return found.empty() ? std::nullopt : std::optional(run_from(found.front()));
}

void add_to_log(Session& session, const runs::LogEntry& entry)
{
    session.change("INSERT INTO moderation_log (at, actor, action, target, reason) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {{entry.at}, {entry.actor}, {entry.action}, {entry.target}, {entry.reason}});
}

}  // namespace

runs::Added SqlStore::add(const runs::Run& run, const std::vector<unsigned char>& recording,
                          const runs::NameClaim& claim, const std::function<bool(const std::string&)>& may_publish)
{
    runs::Added added;
    transaction([&](Session& session) {
        added = {};
        // A second server claiming the same name waits here on its key until
        // this one commits, then claims nothing.
        added.claimed = session.change("INSERT INTO names (skeleton, shown, key_hash, claimed) VALUES (?1, ?2, ?3, ?4) "
                                       "ON CONFLICT (skeleton) DO NOTHING",
                                       {{claim.skeleton}, {claim.shown}, {claim.key_hash}, {claim.when}}) == 1;
        if (!added.claimed) {
            const auto owner = session.rows("SELECT key_hash FROM names WHERE skeleton = ?1", {{claim.skeleton}});
            if (!owner.empty() && !may_publish(owner.front().at(0).value_or(""))) {
                // The same bytes, kept meanwhile under the name's first claim, are that run.
                if (const auto kept = run_with(session, "sha256 = ?1", run.sha256))
                    added.run = *kept;
                else
                    added.refused = true;
                return;
            }
        }
        session.change("INSERT INTO recordings (sha256, bytes) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
                       {{run.sha256}, {std::string(recording.begin(), recording.end()), true}});
        std::vector<Value> values;
        for (auto& value : run_values(run))
            values.push_back({value});
        // A second server adding the same bytes waits here on the unique key
        // until this one commits, then adds nothing.
        added.created = session.change(std::string("INSERT INTO runs (") + kNewRunColumns +
                                           ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
                                           "ON CONFLICT (sha256) DO NOTHING",
                                       values) == 1;
        added.run = *run_with(session, "sha256 = ?1", run.sha256);
    });
    return added;
}

std::optional<runs::NameOwner> SqlStore::name_owner(const std::string& skeleton)
{
    std::optional<runs::NameOwner> owner;
    transaction([&](Session& session) {
        const auto found = session.rows("SELECT shown, key_hash FROM names WHERE skeleton = ?1", {{skeleton}});
        owner.reset();
        if (!found.empty())
            owner = runs::NameOwner{found[0].at(0).value_or(""), found[0].at(1).value_or("")};
    });
    return owner;
}

std::vector<runs::Block> SqlStore::blocks(std::int64_t now)
{
    std::vector<runs::Block> found;
    transaction([&](Session& session) {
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

std::vector<runs::BestTime> SqlStore::best_per_world(const std::string& owner)
{
    std::vector<runs::BestTime> best;
    transaction([&](Session& session) {
        best.clear();
        for (const Row& row : session.rows("SELECT world, goal_tick, id FROM runs WHERE owner = ?1 AND in_sync = 1 "
                                           "AND removed IS NULL AND goal_tick IS NOT NULL AND world IS NOT NULL "
                                           "ORDER BY world, goal_tick, id",
                                           {{owner}})) {
            const auto world = static_cast<std::uint32_t>(std::stoull(row.at(0).value_or("0")));
            if (best.empty() || best.back().world != world)
                best.push_back({world, std::stoull(row.at(1).value_or("0")), std::stoll(row.at(2).value_or("0"))});
        }
    });
    return best;
}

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

runs::Renamed SqlStore::rename(const std::string& skeleton, const std::string& new_name, const std::string& new_skeleton,
                               const runs::LogEntry& entry)
{
    runs::Renamed renamed = runs::Renamed::Unknown;
    transaction([&](Session& session) {
        const auto known = [&](const std::string& owner) {
            return !session.rows("SELECT 1 FROM names WHERE skeleton = ?1", {{owner}}).empty() ||
                   !session.rows("SELECT 1 FROM runs WHERE owner = ?1 LIMIT 1", {{owner}}).empty();
        };
        renamed = runs::Renamed::Unknown;
        if (!known(skeleton))
            return;
        // Another's name, or a name with runs of its own, is not taken over.
        renamed = runs::Renamed::Taken;
        if (new_skeleton != skeleton && known(new_skeleton))
            return;
        session.change("UPDATE names SET skeleton = ?1, shown = ?2 WHERE skeleton = ?3", {{new_skeleton}, {new_name}, {skeleton}});
        session.change("UPDATE runs SET name = ?1, owner = ?2 WHERE owner = ?3", {{new_name}, {new_skeleton}, {skeleton}});
        add_to_log(session, entry);
        renamed = runs::Renamed::Done;
    });
    return renamed;
}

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
        done = session.change("DELETE FROM blocks WHERE addresses = ?1", {{range}}) > 0;
        if (done)
            add_to_log(session, entry);
    });
    return done;
}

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

std::vector<runs::OpenReport> SqlStore::open_reports()
{
    std::vector<runs::OpenReport> found;
    transaction([&](Session& session) {
        found.clear();
        for (const Row& row : session.rows("SELECT id, run_id, reason, note, address, made FROM reports "
                                           "WHERE closed IS NULL ORDER BY id")) {
            runs::OpenReport report;
            report.id = std::stoll(row.at(0).value_or("0"));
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
    transaction([&](Session& session) {
        entries.clear();
        for (const Row& row : session.rows("SELECT at, actor, action, target, reason FROM moderation_log ORDER BY id"))
            entries.push_back({row.at(0).value_or(""), row.at(1).value_or(""), row.at(2).value_or(""),
                               row.at(3).value_or(""), row.at(4).value_or("")});
    });
    return entries;
}

void SqlStore::name_owners(Session& session)
{
    for (const Row& row : session.rows("SELECT id, name FROM runs WHERE owner IS NULL"))
        session.change("UPDATE runs SET owner = ?1 WHERE id = ?2",
                       {{runs::name_skeleton(row.at(1).value_or(""))}, {row.at(0).value_or("0")}});
}

}  // namespace store
