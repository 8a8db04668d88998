#pragma once
// One database connection behind a narrow interface, so that the archive's logic
// and SQL are written once for SQLite and PostgreSQL. Statements are prepared once
// per connection and run with bound parameters only.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace tolvrin::archive {

enum class Fault { Unreachable, Locked, ReadOnly, Full, Corrupt, Other };

// What went wrong in the database, in words, with its kind; the archive turns it
// into a message that names the archive.
struct EngineError : std::runtime_error {
    EngineError(Fault kind, const std::string& what) : std::runtime_error(what), Kind(kind) {}
    Fault Kind;
};

// Bytes kept as they are (a BLOB in SQLite, bytea in PostgreSQL), not text.
struct Blob {
    std::string_view Data;
};

using Parameter = std::variant<std::monostate, std::int64_t, double, std::string_view, Blob>;

class ResultRow {
public:
    virtual ~ResultRow() = default;
    virtual bool IsNull(int column) const = 0;
    virtual std::int64_t Integer(int column) const = 0;
    virtual double Real(int column) const = 0;
    virtual std::string_view Text(int column) const = 0;
    virtual std::string BlobValue(int column) const = 0;
};

using RowHandler = std::function<void(const ResultRow&)>;

class Engine {
public:
    virtual ~Engine() = default;
    // Runs one statement, written with $1, $2 ... for its parameters; calls the
    // handler for every row of its result.
    void Run(std::string_view sql, std::span<const Parameter> parameters = {}, const RowHandler& row = {})
    {
        Execute(sql, parameters, row);
    }
    // A transaction that no other writer enters until it ends.
    virtual void BeginWrite() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // The type of an auto-numbered key column in CREATE TABLE.
    virtual std::string_view KeyColumnType() const = 0;
    // The type of a column of bytes, and whether the engine is SQLite.
    virtual std::string_view BlobColumnType() const = 0;
    bool IsSqlite() const { return BlobColumnType() == "BLOB"; }
    // True while the connection can still be used after an error.
    virtual bool Usable() const = 0;

protected:
    virtual void Execute(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row) = 0;
};

// Finds a prepared statement by its text without copying the text.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct EngineOptions {
    int BusyTimeoutMs = 5000;
    bool ReadingOnly = false;  // a file that cannot be written is opened all the same
};

// Throw EngineError when the database cannot be opened.
std::unique_ptr<Engine> OpenSqlite(const std::string& path, const EngineOptions& options);
std::unique_ptr<Engine> OpenPostgres(const std::string& url, const EngineOptions& options);

}  // namespace tolvrin::archive
