/*
 * Turns runs into text columns and back, and builds the SQL whose wording depends on the database.
 * The conversions go by position alone: run_values must keep step with kNewRunColumns and run_from
 * with kRunColumns, so a new column has to be added to the list and its conversion together.
 * Functions that take `mark` leave the spelling of parameters to the caller.
 */
#include "server/store/sql.h"

#include <stdexcept>

namespace store {

std::vector<std::optional<std::string>> run_values(const runs::Run& run)
{
    // There is no id here, as the database gives it on insertion. Flags are stored as 1 and 0.
    return {run.name,
            std::to_string(run.ticks),
            run.goal_tick ? std::optional(std::to_string(*run.goal_tick)) : std::nullopt,
            std::to_string(run.seed),
            runs::system_name(run.system),
            run.ended ? "1" : "0",
            run.published,
            run.sha256,
            run.verified_by,
            run.in_sync ? "1" : "0",
            run.verdict,
            run.world ? std::optional(std::to_string(*run.world)) : std::nullopt,
            run.owner};
}

runs::Run run_from(const std::vector<std::optional<std::string>>& columns)
{
    // NULL reads as empty text, so a NULL id, tick count or seed makes the number parsing below
    // throw instead of passing for zero. A row with too few columns throws from at().
    const auto text = [&](std::size_t i) { return columns.at(i).value_or(""); };
    runs::Run run;
    run.id = std::stoll(text(0));
    run.name = text(1);
    run.ticks = std::stoull(text(2));
    if (columns.at(3))
        run.goal_tick = std::stoull(*columns[3]);
    run.seed = static_cast<std::uint32_t>(std::stoull(text(4)));
    // A system name that is not known reads as Linux, so that one such row does not fail the whole
    // query.
    run.system = runs::system_named(text(5)).value_or(runs::System::Linux);
    run.ended = text(6) == "1";
    run.published = text(7);
    run.sha256 = text(8);
    run.verified_by = text(9);
    run.in_sync = text(10) == "1";
    run.verdict = text(11);
    if (columns.at(12))
        run.world = static_cast<std::uint32_t>(std::stoull(*columns[12]));
    run.owner = text(13);
    // Stays optional: NULL means the run is not hidden, while a reason, even an empty one, means
    // it is.
    run.removed = columns.at(14);
    return run;
}

std::string moderation_schema(const std::string& id_column)
{
    return R"sql(
CREATE INDEX IF NOT EXISTS runs_owner ON runs (owner, goal_tick, id) WHERE in_sync = 1;
CREATE TABLE IF NOT EXISTS names (
  skeleton TEXT PRIMARY KEY,
  shown TEXT NOT NULL,
  key_hash TEXT NOT NULL,
  claimed TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS blocks (
  id )sql" + id_column + R"sql(,
  addresses TEXT NOT NULL,
  until BIGINT NOT NULL,
  reason TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reports (
  id )sql" + id_column + R"sql(,
  run_id BIGINT NOT NULL,
  reason TEXT NOT NULL,
  note TEXT NOT NULL,
  address TEXT NOT NULL,
  made TEXT NOT NULL,
  closed TEXT);
CREATE INDEX IF NOT EXISTS reports_open ON reports (id) WHERE closed IS NULL;
CREATE TABLE IF NOT EXISTS moderation_log (
  id )sql" + id_column + R"sql(,
  at TEXT NOT NULL,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  reason TEXT NOT NULL);
)sql";
}

std::string publications_schema(const std::string& bytes_type)
{
    // The recording may be NULL, because finishing a publication drops its bytes. Tokens start at
    // 0, so the first claim of an upload holds token 1.
    return R"sql(
CREATE TABLE IF NOT EXISTS publications (
  id TEXT PRIMARY KEY,
  state TEXT NOT NULL,
  recording )sql" + bytes_type + R"sql(,
  sha256 TEXT NOT NULL,
  name TEXT NOT NULL,
  key_hash TEXT NOT NULL,
  address TEXT NOT NULL,
  client TEXT NOT NULL,
  admitted BIGINT NOT NULL,
  token BIGINT NOT NULL DEFAULT 0,
  lease_until BIGINT,
  finished BIGINT,
  replay_ms BIGINT NOT NULL DEFAULT 0,
  run_id BIGINT,
  created INTEGER,
  claimed INTEGER,
  refusal TEXT,
  message TEXT,
  retry_after BIGINT);
CREATE INDEX IF NOT EXISTS publications_under_way ON publications (admitted, id) WHERE state <> 'done';
CREATE INDEX IF NOT EXISTS publications_client ON publications (client, admitted);
CREATE INDEX IF NOT EXISTS publications_finished ON publications (finished) WHERE state = 'done';
)sql";
}

std::string claim_run_sql(std::string (*mark)(int))
{
    // A claim that has run out can be taken by another, but not at its very last moment: one held
    // until 100 is refused at 100 and granted at 101.
    return "UPDATE runs SET claimed_until = " + mark(1) + " WHERE id = " + mark(2) +
           " AND (claimed_until IS NULL OR claimed_until < " + mark(3) + ")";
}

std::vector<Query> board_queries(const runs::Filter& filter, const std::optional<runs::Cursor>& after,
                                 std::size_t limit, std::string (*mark)(int))
{
    const auto section = [&](bool with_goal) {
        Query query;
        // Stores the value and returns the mark of the place it took, so mark and value agree in
        // whatever order several calls in one expression run.
        const auto add = [&](const std::string& value) {
            query.parameters.push_back(value);
            return mark(static_cast<int>(query.parameters.size()));
        };
        query.sql = std::string("SELECT ") + kRunColumns + " FROM runs WHERE in_sync = 1 AND removed IS NULL AND goal_tick IS " +
                    (with_goal ? "NOT NULL" : "NULL");
        if (filter.owner)
            query.sql += " AND owner = " + add(*filter.owner);
        if (filter.system)
            query.sql += " AND system = " + add(runs::system_name(*filter.system));
        if (filter.seed)
            query.sql += " AND seed = " + add(std::to_string(*filter.seed));
        if (filter.world)
            query.sql += " AND world = " + add(std::to_string(*filter.world));
        // A row value, which both databases walk as one range of the index.
        if (after && with_goal)
            query.sql += " AND (goal_tick, id) > (" + add(std::to_string(*after->goal_tick)) + ", " +
                         add(std::to_string(after->id)) + ")";
        // These runs go from the newest id down, so the next page has lower ids. A cursor still
        // among the runs with the goal sets no bound here, and this section starts at its top.
        if (after && !with_goal && !after->goal_tick)
            query.sql += " AND id < " + add(std::to_string(after->id));
        query.sql += with_goal ? " ORDER BY goal_tick, id" : " ORDER BY id DESC";
        query.sql += " LIMIT " + std::to_string(limit);
        return query;
    };
    std::vector<Query> queries;
    // A cursor without a goal tick is already past the runs with the goal. Skipping their section
    // also keeps it from reading a goal tick that is not there.
    if (!after || after->goal_tick)
        queries.push_back(section(true));
    queries.push_back(section(false));
    return queries;
}

}  // namespace store
