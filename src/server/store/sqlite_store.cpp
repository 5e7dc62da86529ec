// Runs in one SQLite file, written ahead (WAL) and synced at every commit:
// a process killed at any moment keeps every run it acknowledged, and a
// transaction cut short leaves nothing.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "server/store/open_store.h"
#include "server/store/sql.h"
#include "server/store/sql_store.h"

namespace store {
namespace {

// Keeps the store's data in one SQLite file reached through one connection, supplying the session
// and transactions that SqlStore's shared statements run on. A call on the store becomes a
// function handed to in_transaction, which holds the mutex, begins, gives the function a
// SqliteSession, and commits or rolls back. The session prepares a fresh Statement for each piece
// of SQL, and a failure in SQLite is thrown as a StoreError. Announcements gather in the session
// and reach the listener after the commit, under a second mutex. Opening a store also creates its
// tables and brings an older file up to date.
constexpr const char* kSchemaHead = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  sha256 TEXT PRIMARY KEY,
  bytes BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS runs (
  id INTEGER PRIMARY KEY,)sql";

// SQLite's failure as the store's: a full or read-only file, and a damaged
// one, are told apart from a busy one.
runs::StoreError sqlite_error(sqlite3* db, const std::string& message)
{
    // The code belongs to the connection's latest failed call, so this must run before anything
    // else uses the connection. A busy database falls to the default and carries no particular
    // fault.
    switch (sqlite3_errcode(db)) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
        return runs::StoreError("SQLite: " + message, runs::StoreError::Fault::Unwritable);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return runs::StoreError("SQLite: " + message, runs::StoreError::Fault::Damaged);
    default:
        return runs::StoreError("SQLite: " + message);
    }
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
        // If this throws, the destructor does not run, but nothing leaks: a failed prepare leaves
        // the statement null.
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
            throw sqlite_error(db, sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int n, const std::optional<std::string>& value)
    {
        // SQLite copies the text (SQLITE_TRANSIENT), so the caller's string may go at once, unlike
        // the bytes of bind_blob.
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
            throw sqlite_error(db_, sqlite3_errmsg(db_));
        return false;
    }
    std::vector<std::optional<std::string>> row() const
    {
        std::vector<std::optional<std::string>> columns;
        // SQLite turns numbers into text here, so an id of 12 arrives as "12". The length is asked
        // for after the text, since that conversion can change it, and a NULL column becomes
        // nullopt rather than an empty string.
        for (int i = 0; i < sqlite3_column_count(statement_); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
            columns.push_back(text ? std::optional<std::string>(std::string(text, sqlite3_column_bytes(statement_, i)))
                                   : std::nullopt);
        }
        return columns;
    }
    std::vector<unsigned char> blob(int i) const
    {
        // SQLite gives a null pointer for a blob of no length, which becomes an empty vector.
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
        // No row gives nullopt, while a row holding an empty blob gives an empty vector, so
        // callers can tell the two apart.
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
        // Meant for INSERT, UPDATE and DELETE: after other statements sqlite3_changes still gives
        // the count of an earlier one. A change that matches no row returns 0.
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
            // SQLite numbers parameters from 1, so values[0] fills ?1. Where a value has bytes,
            // its text is ignored.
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
        // Without SQLITE_OPEN_CREATE a missing file is an error, so asking for an existing store
        // does not leave an empty one behind.
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | (existing_only ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message and must be
            // closed. The message is copied first because closing frees it.
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            if (existing_only)
                throw NoStore("no runs are kept at '" + path + "': " + message);
            throw runs::StoreError("cannot open the SQLite file '" + path + "': " + message);
        }
        // A lock held by another process is waited for up to ten seconds before a statement fails
        // as busy.
        sqlite3_busy_timeout(db_, 10000);
        // SQLite reads the file only when first queried, so one that is no database can open
        // without error and is caught here, before the schema below would write to it.
        if (existing_only && !keeps_runs()) {
            sqlite3_close(db_);
            throw NoStore("'" + path + "' is not a runs site's store");
        }
        try {
            // Run outside any transaction, since SQLite ignores a change of foreign_keys inside
            // one. That setting and synchronous belong to the connection, so they are set at each
            // opening.
            execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;");
            // The head stops inside the runs table, after its id column, so the rest must follow
            // it directly. A table already there is left as it is, hence the added columns below.
            execute((std::string(kSchemaHead) + kRunsTableRest).c_str());
            // A file made before runs were claimed for judging again, or had owners.
            for (const char* column : {"claimed_until BIGINT", "owner TEXT", "removed TEXT"}) {
                // The name is what stands before the first space: "claimed_until BIGINT" gives
                // "claimed_until". Adding a column that exists is an error, so it is looked up
                // first.
                const std::string name = std::string(column).substr(0, std::string(column).find(' '));
                if (!Statement(db_, "SELECT 1 FROM pragma_table_info('runs') WHERE name = '" + name + "'").step())
                    execute(("ALTER TABLE runs ADD COLUMN " + std::string(column)).c_str());
            }
            execute(moderation_schema("INTEGER PRIMARY KEY").c_str());
            execute(publications_schema("BLOB").c_str());
            // Comes last because it needs the tables and columns made above.
            upgrade_names();
        } catch (const runs::StoreError& error) {
            // A constructor that throws gets no destructor call, so the connection is closed by
            // hand.
            sqlite3_close(db_);
            throw runs::StoreError("cannot use the SQLite file '" + path + "': " + error.what());
        }
    }
    ~SqliteStore() override { sqlite3_close(db_); }

    void when_changed(std::function<void(const std::string&)> changed) override
    {
        // Waits for announcements being told to end, so once this returns the earlier listener is
        // not called again.
        std::lock_guard lock(telling_);
        changed_ = std::move(changed);
    }

    // SQLite's online backup, in one step: a snapshot of one moment, while
    // writers go on. Written beside the file and renamed over it once
    // synced, so that an earlier backup is never half replaced.
    void backup_to(const std::string& file) override
    {
        // Made absolute so that a bare "copy.db" has a parent directory to sync at the end. The
        // partial file is "copy.db.partial" in that same directory, which lets the rename replace
        // the target in one step.
        const std::filesystem::path target = std::filesystem::absolute(file);
        std::filesystem::path partial = target;
        partial += ".partial";
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        sqlite3* copy = nullptr;
        // Always throws, so the code after a call to it runs only on success. It closes whatever
        // copy holds, which is why copy is set to null once closed below.
        const auto fail = [&](const std::string& why) {
            sqlite3_close(copy);
            std::filesystem::remove(partial, ignored);
            throw runs::StoreError("cannot back up into '" + file + "': " + why);
        };
        if (sqlite3_open_v2(partial.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            fail(copy ? sqlite3_errmsg(copy) : "out of memory");
        {
            std::lock_guard lock(mutex_);
            sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
            if (!backup)
                fail(sqlite3_errmsg(copy));
            int status = SQLITE_OK;
            // A step of -1 copies all the remaining pages and ends in SQLITE_DONE. While a lock is
            // in the way it tries again every 50 milliseconds, with no limit on the tries.
            while ((status = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || status == SQLITE_LOCKED)
                sqlite3_sleep(50);
            // Finished before the status is judged, because SQLite refuses to close a connection
            // with a backup still open on it.
            sqlite3_backup_finish(backup);
            if (status != SQLITE_DONE)
                fail(sqlite3_errstr(status));
        }
        // One file, whole in itself: no write-ahead log beside it.
        if (sqlite3_exec(copy, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(copy));
        sqlite3_close(copy);
        copy = nullptr;
        const auto synced = [](const std::filesystem::path& path, int flags) {
            const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
            const bool done = descriptor >= 0 && ::fsync(descriptor) == 0;
            if (descriptor >= 0)
                ::close(descriptor);
            return done;
        };
        if (!synced(partial, O_RDONLY))
            fail("the copy cannot be synced to the disk");
        std::error_code error;
        std::filesystem::rename(partial, target, error);
        if (error)
            fail(error.message());
        // The rename is a change to the directory, which the sync of the file does not cover.
        synced(target.parent_path(), O_RDONLY | O_DIRECTORY);
    }

protected:
    // IMMEDIATE takes the write lock at the start. Work that reads and then writes would otherwise
    // risk being refused at its first write, because another process had written in between.
    void transaction(const std::function<void(Session&)>& work) override { in_transaction("BEGIN IMMEDIATE", work); }
    // Deferred: a reader takes no write lock, and sees one state of the file throughout.
    void reading(const std::function<void(Session&)>& work) override { in_transaction("BEGIN", work); }
    void announce(Session& session, const std::string& payload) override
    {
        // Sessions here are made by in_transaction alone, which makes the cast valid.
        static_cast<SqliteSession&>(session).announced.push_back(payload);
    }

    std::optional<std::string> integrity_problem() override
    {
        std::string found;
        try {
            std::lock_guard lock(mutex_);
            Statement check(db_, "PRAGMA quick_check(3)");
            // quick_check gives a single row "ok" for a sound file, or up to three rows of
            // problems, which are joined with "; ".
            while (check.step())
                found += (found.empty() ? "" : "; ") + check.row().at(0).value_or("");
        } catch (const runs::StoreError& error) {
            return error.what();
        }
        return found == "ok" ? std::nullopt : std::optional(found);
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
    // The mutex is not recursive, so work must use the session it is given and not start another
    // transaction on this store.
    void in_transaction(const char* begin, const std::function<void(Session&)>& work)
    {
        std::vector<std::string> announced;
        try {
            std::lock_guard lock(mutex_);
            execute(begin);
            try {
                SqliteSession session(db_);
                work(session);
                execute("COMMIT");
                // Taken only after COMMIT succeeds, so work that is rolled back announces nothing.
                announced.swap(session.announced);
            } catch (...) {
                // Called directly rather than through execute: SQLite may already have rolled back
                // by itself, and an error from this must not replace the one being passed on.
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } catch (const runs::StoreError& error) {
            // Only database failures are reported here; other exceptions thrown by the work are
            // rolled back and passed on unreported.
            failed(error);
            throw;
        }
        succeeded(begin == std::string_view("BEGIN IMMEDIATE"));
        // Told under a lock of its own, so that whoever stops listening
        // is told nothing after.
        std::lock_guard lock(telling_);
        // The connection's mutex is free by now, but telling_ is held. A listener must not call
        // when_changed or run a transaction on this store from the same thread, since both take
        // telling_ and would wait forever.
        if (changed_)
            for (const std::string& payload : announced)
                changed_(payload);
    }
    void execute(const char* sql)
    {
        char* message = nullptr;
        // Runs several statements parted by semicolons, stopping at the first that fails. SQLite
        // allocates the message, so it is copied and then freed.
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "failed";
            sqlite3_free(message);
            throw sqlite_error(db_, text);
        }
    }

    sqlite3* db_ = nullptr;
    // Guards db_ for the whole of a transaction, since all threads share the one connection and
    // would otherwise land in each other's transactions.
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
