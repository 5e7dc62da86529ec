// Runs in one SQLite file, written ahead (WAL) and synced at every commit:
// a process killed at any moment keeps every run it acknowledged, and a
// transaction cut short leaves nothing.
#include <sqlite3.h>

#include <mutex>

#include "server/store/open_store.h"
#include "server/store/sql.h"
#include "server/store/sql_store.h"

namespace store {
namespace {

constexpr const char* kSchemaHead = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  sha256 TEXT PRIMARY KEY,
  bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY,)sql";

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            throw runs::StoreError(std::string("SQLite: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int n, const std::optional<std::string>& value)
    {
        if (value)
            sqlite3_bind_text(statement_, n, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement_, n);
        return *this;
    }
    // The bytes must outlive the statement's step.
    Statement& bind_blob(int n, const std::vector<unsigned char>& bytes)
    {
        sqlite3_bind_blob64(statement_, n, bytes.data(), bytes.size(), SQLITE_STATIC);
        return *this;
    }
    // True while there is a row.
    bool step()
    {
        const int status = sqlite3_step(statement_);
        if (status == SQLITE_ROW)
            return true;
        if (status != SQLITE_DONE)
            throw runs::StoreError(std::string("SQLite: ") + sqlite3_errmsg(db_));
        return false;
    }
    std::vector<std::optional<std::string>> row() const
    {
        std::vector<std::optional<std::string>> columns;
        for (int i = 0; i < sqlite3_column_count(statement_); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
            columns.push_back(text ? std::optional<std::string>(std::string(text, sqlite3_column_bytes(statement_, i)))
                                   : std::nullopt);
        }
        return columns;
    }
    std::vector<unsigned char> blob(int i) const
    {
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, i));
        return bytes ? std::vector<unsigned char>(bytes, bytes + sqlite3_column_bytes(statement_, i))
                     : std::vector<unsigned char>();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Statements on the store's one connection, its mutex held; what the
// transaction announces is told once it has committed.
class SqliteSession final : public Session {
public:
    explicit SqliteSession(sqlite3* db) : db_(db) {}
    std::optional<std::vector<unsigned char>> bytes(const std::string& sql, const std::vector<Value>& values) override
    {
        Statement statement(db_, sql);
        bind(statement, values);
        return statement.step() ? std::optional(statement.blob(0)) : std::nullopt;
    }
    std::vector<Row> rows(const std::string& sql, const std::vector<Value>& values) override
    {
        Statement statement(db_, sql);
        bind(statement, values);
        std::vector<Row> found;
        while (statement.step())
            found.push_back(statement.row());
        return found;
    }
    std::size_t change(const std::string& sql, const std::vector<Value>& values) override
    {
        Statement statement(db_, sql);
        bind(statement, values);
        statement.step();
        return static_cast<std::size_t>(sqlite3_changes(db_));
    }
    std::vector<std::string> announced;

private:
    static void bind(Statement& statement, const std::vector<Value>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            if (values[i].bytes)
                statement.bind_blob(n, *values[i].bytes);
            else
                statement.bind(n, values[i].text);
        }
    }
    sqlite3* db_;
};

class SqliteStore final : public SqlStore {
public:
    SqliteStore(const std::string& path, Opening opening)
    {
        const bool existing_only = opening == Opening::ExistingOnly;
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | (existing_only ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            if (existing_only)
                throw NoStore("no runs are kept at '" + path + "': " + message);
            throw runs::StoreError("cannot open the SQLite file '" + path + "': " + message);
        }
        sqlite3_busy_timeout(db_, 10000);
        if (existing_only && !keeps_runs()) {
            sqlite3_close(db_);
            throw NoStore("'" + path + "' is not a runs site's store");
        }
        try {
            execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
            execute((std::string(kSchemaHead) + kRunsTableRest).c_str());
            // A file made before runs were claimed for judging again, or had owners.
            for (const char* column : {"claimed_until BIGINT", "owner TEXT", "removed TEXT"}) {
                const std::string name = std::string(column).substr(0, std::string(column).find(' '));
                if (!Statement(db_, "SELECT 1 FROM pragma_table_info('runs') WHERE name = '" + name + "'").step())
                    execute(("ALTER TABLE runs ADD COLUMN " + std::string(column)).c_str());
            }
            execute(moderation_schema("INTEGER PRIMARY KEY").c_str());
            execute(publications_schema("BLOB").c_str());
            transaction(name_owners);
        } catch (const runs::StoreError& error) {
            sqlite3_close(db_);
            throw runs::StoreError("cannot use the SQLite file '" + path + "': " + error.what());
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    void when_changed(std::function<void(const std::string&)> changed) override
    {
        std::lock_guard lock(telling_);
        changed_ = std::move(changed);
    }

protected:
    void transaction(const std::function<void(Session&)>& work) override { in_transaction("BEGIN IMMEDIATE", work); }
    // Deferred: a reader takes no write lock, and sees one state of the file throughout.
    void reading(const std::function<void(Session&)>& work) override { in_transaction("BEGIN", work); }
    void announce(Session& session, const std::string& payload) override
    {
        static_cast<SqliteSession&>(session).announced.push_back(payload);
    }

private:
    bool keeps_runs()
    {
        try {
            return Statement(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'runs'").step();
        } catch (const runs::StoreError&) {
            return false;
        }
    }
    void in_transaction(const char* begin, const std::function<void(Session&)>& work)
    {
        std::vector<std::string> announced;
        {
            std::lock_guard lock(mutex_);
            execute(begin);
            try {
                SqliteSession session(db_);
                work(session);
                execute("COMMIT");
                announced.swap(session.announced);
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
        // Told under a lock of its own, so that whoever stops listening
        // is told nothing after.
        std::lock_guard lock(telling_);
        if (changed_)
            for (const std::string& payload : announced)
                changed_(payload);
    }
    void execute(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "failed";
            sqlite3_free(message);
            throw runs::StoreError("SQLite: " + text);
        }
    }

    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    std::mutex telling_;
    std::function<void(const std::string&)> changed_;
};

}  // namespace

std::unique_ptr<SqlStore> open_sqlite(const std::string& path, Opening opening)
{
    return std::make_unique<SqliteStore>(path, opening);
}

}  // namespace store
