// The archive's SQLite connection: one file, WAL mode, a busy timeout so that two
// programs writing at once wait for each other instead of failing.

#include "archive/engine.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace tolvrin::archive {
namespace {

// A reader in a folder it may not write cannot make the WAL's shared-memory file
// when no writer has made one; with no writer at work, the file is read as it
// stands.
bool FolderReadOnly(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0;
}

// Frames a writer left in the WAL (it was killed) are not in the file itself, and
// an immutable reader would not see them.
bool UncheckpointedWal(const std::string& path)
{
    struct stat info {};
    return ::stat((path + "-wal").c_str(), &info) == 0 && info.st_size > 0;
}

std::string ImmutableUri(const std::string& path)
{
    std::string uri = "file:";
    for (const unsigned char c : std::filesystem::absolute(path).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

Fault FaultOf(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Fault::Locked;
    case SQLITE_READONLY:
        return Fault::ReadOnly;
    case SQLITE_FULL:
        return Fault::Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Fault::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return Fault::Unreachable;
    default:
        return Fault::Other;
    }
}

class SqliteRow : public ResultRow {
public:
    explicit SqliteRow(sqlite3_stmt* statement) : statement_(statement) {}
    bool IsNull(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t Integer(int column) const override { return sqlite3_column_int64(statement_, column); }
    double Real(int column) const override { return sqlite3_column_double(statement_, column); }
    std::string_view Text(int column) const override
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        if (text == nullptr) return {};
        return {text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
    }
    std::string BlobValue(int column) const override
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        if (bytes == nullptr) return {};
        return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
    }

private:
    sqlite3_stmt* statement_;
};

class SqliteEngine : public Engine {
public:
    // immutable: read as it stands, for a reader that cannot open it otherwise.
    SqliteEngine(const std::string& path, const EngineOptions& options, bool immutable = false)
    {
        // A reader needs no write access: a file it may not write is opened for reading.
        const bool readOnlyFile = ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0;
        const int flags = immutable                             ? SQLITE_OPEN_READONLY | SQLITE_OPEN_URI
                          : options.ReadingOnly && readOnlyFile ? SQLITE_OPEN_READONLY
                                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        const int code = sqlite3_open_v2(immutable ? ImmutableUri(path).c_str() : path.c_str(), &db_,
                                         flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
            sqlite3_close(db_);
            db_ = nullptr;
            throw EngineError(FaultOf(code), message);
        }
        // SQLite opens a file it may not write for reading only, and would say
        // so only at the first write; a writer is told at once.
        const bool readOnly = sqlite3_db_readonly(db_, "main") == 1;
        if (readOnly && !options.ReadingOnly) {
            Close();
            throw EngineError(Fault::ReadOnly, "no permission to write the file");
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, options.BusyTimeoutMs);
        // Opening reads nothing; this first read finds a file that is no database.
        try {
            if (readOnly) {
                Run("SELECT count(*) FROM sqlite_master");
            } else {
                Run("PRAGMA journal_mode=WAL");
            }
            // In WAL mode a commit survives a crash of the program; only a power
            // failure may take back the last ones.
            Run("PRAGMA synchronous=NORMAL");
            Run("PRAGMA foreign_keys=ON");
            // Room for the indexes' pages when frames arrive in bulk: the default
            // 2 MB makes every new frame read pages back from the file.
            Run("PRAGMA cache_size=-65536");
            // Fewer, larger checkpoints: each waits for the disk twice (WAL and
            // file), which costs more than the copying.
            Run("PRAGMA wal_autocheckpoint=16384");
        } catch (...) {
            Close();
            throw;
        }
    }
    ~SqliteEngine() override { Close(); }

    void Execute(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row) override
    {
        sqlite3_stmt* statement = Prepared(sql);
        struct Reset {
            sqlite3_stmt* s;
            ~Reset()
            {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{statement};
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            int code = SQLITE_OK;
            if (const auto* v = std::get_if<std::int64_t>(&parameters[i])) {
                code = sqlite3_bind_int64(statement, index, *v);
            } else if (const auto* d = std::get_if<double>(&parameters[i])) {
                code = sqlite3_bind_double(statement, index, *d);
            } else if (const auto* t = std::get_if<std::string_view>(&parameters[i])) {
                code = sqlite3_bind_text(statement, index, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
            } else if (const auto* b = std::get_if<Blob>(&parameters[i])) {
                code = sqlite3_bind_blob(statement, index, b->Data.data(), static_cast<int>(b->Data.size()),
                                         SQLITE_STATIC);
            } else {
                code = sqlite3_bind_null(statement, index);
            }
            if (code != SQLITE_OK) Fail(code);
        }
        for (;;) {
            const int code = sqlite3_step(statement);
            if (code == SQLITE_DONE) return;
            if (code != SQLITE_ROW) Fail(code);
            if (row) row(SqliteRow(statement));
        }
    }

    void BeginWrite() override { Run("BEGIN IMMEDIATE"); }
    void Commit() override { Run("COMMIT"); }
    void Rollback() noexcept override
    {
        if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    std::string_view KeyColumnType() const override { return "INTEGER PRIMARY KEY"; }
    std::string_view BlobColumnType() const override { return "BLOB"; }
    bool Usable() const override { return db_ != nullptr; }

private:
    sqlite3_stmt* Prepared(std::string_view sql)
    {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        // The statements are written for PostgreSQL's $n; SQLite reads ?n alike.
        std::string text(sql);
        for (char& c : text) {
            if (c == '$') c = '?';
        }
        sqlite3_stmt* statement = nullptr;
        const int code = sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                                            &statement, nullptr);
        if (code != SQLITE_OK) Fail(code);
        statements_.emplace(std::string(sql), statement);
        return statement;
    }

    [[noreturn]] void Fail(int code) { throw EngineError(FaultOf(code), sqlite3_errmsg(db_)); }

    void Close() noexcept
    {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
};

}  // namespace

std::unique_ptr<Engine> OpenSqlite(const std::string& path, const EngineOptions& options)
{
    try {
        return std::make_unique<SqliteEngine>(path, options);
    } catch (const EngineError&) {
        // A reader in a folder it may not write, with no writer at work (no
        // shared-memory file to use): the archive is read as it stands.
        if (!options.ReadingOnly || ::access(path.c_str(), F_OK) != 0 || !FolderReadOnly(path) ||
            UncheckpointedWal(path))
            throw;
        return std::make_unique<SqliteEngine>(path, options, true);
    }
}

}  // namespace tolvrin::archive
