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

std::string question_mark(int n) { return "?" + std::to_string(n); }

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
    Statement& bind_blob(int n, const std::string& bytes)
    {
        sqlite3_bind_blob64(statement_, n, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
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
        return {bytes, bytes + sqlite3_column_bytes(statement_, i)};
    }
    std::vector<runs::Run> runs()
    {
        std::vector<runs::Run> found;
        while (step())
            found.push_back(run_from(row()));
        return found;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Statements on the store's one connection, its mutex held.
class SqliteSession final : public Session {
public:
    explicit SqliteSession(sqlite3* db) : db_(db) {}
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

private:
    static void bind(Statement& statement, const std::vector<Value>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int n = static_cast<int>(i + 1);
            if (values[i].binary && values[i].text)
                statement.bind_blob(n, *values[i].text);
            else
                statement.bind(n, values[i].text);
        }
    }
    sqlite3* db_;
};

class SqliteStore final : public SqlStore {
public:
    explicit SqliteStore(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw runs::StoreError("cannot open the SQLite file '" + path + "': " + message);
        }
        sqlite3_busy_timeout(db_, 10000);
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
            transaction(name_owners);
        } catch (const runs::StoreError& error) {
            sqlite3_close(db_);
            throw runs::StoreError("cannot use the SQLite file '" + path + "': " + error.what());
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    std::optional<runs::Run> find(std::int64_t id) override
    {
        std::lock_guard lock(mutex_);
        return first(Statement(db_, std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = ?1").bind(1, std::to_string(id)).runs());
    }

    std::optional<runs::Run> find_recording(const std::string& sha256) override
    {
        std::lock_guard lock(mutex_);
        return find_recording_locked(sha256);
    }

    std::optional<std::vector<unsigned char>> recording(const std::string& sha256) override
    {
        std::lock_guard lock(mutex_);
        Statement select(db_, "SELECT bytes FROM recordings WHERE sha256 = ?1");
        select.bind(1, sha256);
        if (!select.step())
            return std::nullopt;
        return select.blob(0);
    }

    std::vector<runs::Run> board(const runs::Filter& filter, const std::optional<runs::Cursor>& after,
                                 std::size_t limit) override
    {
        std::lock_guard lock(mutex_);
        std::vector<runs::Run> found;
        for (const Query& query : board_queries(filter, after, limit, question_mark)) {
            if (found.size() >= limit)
                break;
            Statement select(db_, query.sql);
            for (std::size_t i = 0; i < query.parameters.size(); ++i)
                select.bind(static_cast<int>(i + 1), query.parameters[i]);
            for (runs::Run& run : select.runs())
                found.push_back(std::move(run));
        }
        if (found.size() > limit)
            found.resize(limit);
        return found;
    }

    std::vector<runs::Run> verified_by_other(const std::string& version, std::int64_t after, std::size_t limit) override
    {
        std::lock_guard lock(mutex_);
        return Statement(db_, std::string("SELECT ") + kRunColumns +
                                  " FROM runs WHERE verified_by <> ?1 AND id > ?2 ORDER BY id LIMIT ?3")
            .bind(1, version)
            .bind(2, std::to_string(after))
            .bind(3, std::to_string(limit))
            .runs();
    }

    bool claim(std::int64_t id, std::int64_t until, std::int64_t now) override
    {
        std::lock_guard lock(mutex_);
        Statement(db_, claim_run_sql(question_mark)).bind(1, std::to_string(until)).bind(2, std::to_string(id)).bind(3, std::to_string(now)).step();
        return sqlite3_changes(db_) == 1;
    }

    void set_verdict(std::int64_t id, bool in_sync, const std::string& verdict, const std::string& version) override
    {
        std::lock_guard lock(mutex_);
        Statement(db_, "UPDATE runs SET in_sync = ?1, verdict = ?2, verified_by = ?3, claimed_until = NULL WHERE id = ?4")
            .bind(1, in_sync ? "1" : "0")
            .bind(2, verdict)
            .bind(3, version)
            .bind(4, std::to_string(id))
            .step();
    }

protected:
    void transaction(const std::function<void(Session&)>& work) override
    {
        std::lock_guard lock(mutex_);
        execute("BEGIN IMMEDIATE");
        try {
            SqliteSession session(db_);
            work(session);
            execute("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    static std::optional<runs::Run> first(std::vector<runs::Run> found)
    {
        return found.empty() ? std::nullopt : std::optional(std::move(found.front()));
    }
    std::optional<runs::Run> find_recording_locked(const std::string& sha256)
    {
        return first(Statement(db_, std::string("SELECT ") + kRunColumns + " FROM runs WHERE sha256 = ?1").bind(1, sha256).runs());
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
};

}  // namespace

std::unique_ptr<SqlStore> open_sqlite(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace store
