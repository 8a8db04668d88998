// The archive's PostgreSQL connection through libpq: statements prepared once per
// connection, parameters sent apart from the statement text.

#include "engine.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvrin::archive {
namespace {

// Any number will do, as long as it is the same for every writer of the archive.
constexpr std::int64_t WriterLockKey = 0x546f6c7672696e;  // "Tolvrin"

Fault FaultOf(PGconn* connection, const PGresult* result)
{
    if (PQstatus(connection) != CONNECTION_OK) return Fault::Unreachable;
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr) return Fault::Other;
    const std::string_view code(state);
    if (code == "53100") return Fault::Full;
    if (code == "25006" || code == "42501") return Fault::ReadOnly;
    if (code == "55P03" || code == "57014") return Fault::Locked;
    if (code == "XX001" || code == "XX002") return Fault::Corrupt;
    if (code.starts_with("08") || code.starts_with("57P")) return Fault::Unreachable;
    return Fault::Other;
}

std::string Trimmed(const char* message)
{
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class PostgresRow : public ResultRow {
public:
    PostgresRow(const PGresult* result, int row) : result_(result), row_(row) {}
    bool IsNull(int column) const override { return PQgetisnull(result_, row_, column) != 0; }
    std::int64_t Integer(int column) const override
    {
        std::int64_t value = 0;
        const std::string_view text = Text(column);
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    double Real(int column) const override
    {
        double value = 0;
        const std::string_view text = Text(column);
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    std::string_view Text(int column) const override
    {
        return {PQgetvalue(result_, row_, column), static_cast<std::size_t>(PQgetlength(result_, row_, column))};
    }

private:
    const PGresult* result_;
    int row_;
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresEngine : public Engine {
public:
    PostgresEngine(const std::string& url, const EngineOptions& options) : connection_(PQconnectdb(url.c_str()))
    {
        if (connection_ == nullptr) throw EngineError(Fault::Other, "out of memory");
        if (PQstatus(connection_) != CONNECTION_OK) {
            const std::string message = Trimmed(PQerrorMessage(connection_));
            PQfinish(connection_);
            throw EngineError(Fault::Unreachable, message);
        }
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
        try {
            // A writer waits for another as long as SQLite's would, then says so.
            Run("SELECT set_config('lock_timeout', $1, false)",
                std::vector<Parameter>{std::string_view(std::to_string(options.BusyTimeoutMs))});
        } catch (...) {
            PQfinish(connection_);
            throw;
        }
    }
    ~PostgresEngine() override { PQfinish(connection_); }

    void Execute(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row) override
    {
        const std::string& name = Prepared(sql, static_cast<int>(parameters.size()));
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* v = std::get_if<std::int64_t>(&parameters[i])) {
                texts[i] = std::to_string(*v);
            } else if (const auto* d = std::get_if<double>(&parameters[i])) {
                char buffer[32];
                texts[i].assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d).ptr);
            } else if (const auto* t = std::get_if<std::string_view>(&parameters[i])) {
                texts[i] = *t;
            } else {
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        Result result(PQexecPrepared(connection_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0));
        Check(result.get());
        if (!row) return;
        const int rows = PQntuples(result.get());
        for (int r = 0; r < rows; ++r) row(PostgresRow(result.get(), r));
    }

    void BeginWrite() override
    {
        Run("BEGIN");
        Run("SELECT pg_advisory_xact_lock($1)", std::vector<Parameter>{WriterLockKey});
    }
    void Commit() override { Run("COMMIT"); }
    void Rollback() noexcept override
    {
        if (PQstatus(connection_) == CONNECTION_OK && PQtransactionStatus(connection_) != PQTRANS_IDLE) {
            PQclear(PQexec(connection_, "ROLLBACK"));
        }
    }
    std::string_view KeyColumnType() const override { return "BIGSERIAL PRIMARY KEY"; }
    bool Usable() const override { return PQstatus(connection_) == CONNECTION_OK; }

private:
    const std::string& Prepared(std::string_view sql, int parameters)
    {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        std::string name = "s" + std::to_string(statements_.size());
        Result result(PQprepare(connection_, name.c_str(), std::string(sql).c_str(), parameters, nullptr));
        Check(result.get());
        return statements_.emplace(std::string(sql), std::move(name)).first->second;
    }

    void Check(const PGresult* result)
    {
        const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        const char* message = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_);
        throw EngineError(FaultOf(connection_, result), Trimmed(message));
    }

    PGconn* connection_;
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> statements_;
};

}  // namespace

std::unique_ptr<Engine> OpenPostgres(const std::string& url, const EngineOptions& options)
{
    return std::make_unique<PostgresEngine>(url, options);
}

}  // namespace tolvrin::archive
