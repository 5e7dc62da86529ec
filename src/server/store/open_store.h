// The store a database address names: "postgresql://…" (or "postgres://…")
// for PostgreSQL, "sqlite:PATH" for an SQLite file; empty for runs.sqlite in
// the data folder. Makes the schema if it is missing.
#pragma once

#include <memory>
#include <string>

#include "server/store/sql_store.h"

namespace store {

// A server makes its store when it is missing; the moderators' tool opens
// only one that keeps runs, so that a mistyped path makes nothing.
enum class Opening { MakeIfMissing, ExistingOnly };

// There is no store of runs where it was asked for.
struct NoStore : runs::StoreError {
    using runs::StoreError::StoreError;
};

// A database's address fit for a log or a message: a password in it left out.
std::string shown_address(const std::string& address);

std::unique_ptr<SqlStore> open_store(const std::string& database, const std::string& data_dir,
                                     Opening opening = Opening::MakeIfMissing);

std::unique_ptr<SqlStore> open_sqlite(const std::string& path, Opening opening = Opening::MakeIfMissing);
std::unique_ptr<SqlStore> open_postgres(const std::string& address, Opening opening = Opening::MakeIfMissing);

}  // namespace store
