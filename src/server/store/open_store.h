// The store a database address names: "postgresql://…" (or "postgres://…")
// for PostgreSQL, "sqlite:PATH" for an SQLite file; empty for runs.sqlite in
// the data folder. Makes the schema if it is missing.
#pragma once

#include <memory>
#include <string>

#include "server/store/sql_store.h"

namespace store {

std::unique_ptr<SqlStore> open_store(const std::string& database, const std::string& data_dir);

std::unique_ptr<SqlStore> open_sqlite(const std::string& path);
std::unique_ptr<SqlStore> open_postgres(const std::string& address);

}  // namespace store
