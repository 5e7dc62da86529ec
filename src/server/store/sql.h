// The SQL both databases share: the run's columns and the board's query,
// written once with each database's parameter marks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/runs/run.h"

namespace store {

// The schema both databases share: a run's columns after its id (whose type
// each database names its own way, as it does a recording's bytes), and the
// board's indexes. Each keeps to the runs in sync: the runs with the goal by
// time to it, the others by id, and the filters' own.
inline constexpr const char* kRunsTableRest = R"sql(
  sha256 TEXT NOT NULL UNIQUE REFERENCES recordings (sha256),
  name TEXT NOT NULL,
  ticks BIGINT NOT NULL,
  goal_tick BIGINT,
  seed BIGINT NOT NULL,
  system TEXT NOT NULL,
  ended INTEGER NOT NULL,
  published TEXT NOT NULL,
  verified_by TEXT NOT NULL,
  in_sync INTEGER NOT NULL,
  verdict TEXT NOT NULL,
  world BIGINT,
  claimed_until BIGINT,
  owner TEXT,
  removed TEXT);
CREATE INDEX IF NOT EXISTS runs_goal ON runs (goal_tick, id) WHERE in_sync = 1 AND goal_tick IS NOT NULL;
CREATE INDEX IF NOT EXISTS runs_rest ON runs (id) WHERE in_sync = 1 AND goal_tick IS NULL;
CREATE INDEX IF NOT EXISTS runs_system ON runs (system, goal_tick, id) WHERE in_sync = 1;
CREATE INDEX IF NOT EXISTS runs_seed ON runs (seed, goal_tick, id) WHERE in_sync = 1;
CREATE INDEX IF NOT EXISTS runs_world ON runs (world, goal_tick, id) WHERE in_sync = 1;
CREATE INDEX IF NOT EXISTS runs_verified_by ON runs (verified_by);
)sql";

// Names, blocks, reports and the moderators' log, after the runs table has
// its owner column. ID is each database's own way of naming an id column.
std::string moderation_schema(const std::string& id_column);

// The publication queue, whose recordings are of the database's type of
// bytes (until their answer is in: then only the answer is kept).
std::string publications_schema(const std::string& bytes_type);

// Claiming a run's judging again, with the database's parameter marks:
// the first the time it is held until, the second the id, the third now.
// It changes one row if this server has the claim.
std::string claim_run_sql(std::string (*mark)(int));

// The run's columns in the order every query selects them.
inline constexpr const char* kRunColumns =
    "id, name, ticks, goal_tick, seed, system, ended, published, sha256, verified_by, in_sync, verdict, world, owner, "
    "removed";
// The columns a new run is inserted with, in the order of run_values.
inline constexpr const char* kNewRunColumns =
    "name, ticks, goal_tick, seed, system, ended, published, sha256, verified_by, in_sync, verdict, world, owner";
// A new run's values as text, none for NULL.
std::vector<std::optional<std::string>> run_values(const runs::Run& run);
// A run from the columns of kRunColumns as text, none for NULL.
runs::Run run_from(const std::vector<std::optional<std::string>>& columns);

struct Query {
    std::string sql;
    std::vector<std::string> parameters;
};
// The board's runs in sync after `after`, at most `limit`. `mark(n)` is the
// database's n-th parameter ("?1", "$1"). The runs with the goal come first,
// then the rest: two queries, each on an index of its own (the schema's
// runs_goal and runs_rest); the second only if the first leaves room.
std::vector<Query> board_queries(const runs::Filter& filter, const std::optional<runs::Cursor>& after,
                                 std::size_t limit, std::string (*mark)(int));

}  // namespace store
