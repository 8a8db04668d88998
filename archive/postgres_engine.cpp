// The archive's PostgreSQL connection through libpq: statements prepared once per
// connection, parameters sent apart from the statement text. libpq is loaded when
// the first PostgreSQL archive is opened, not at program start: it brings OpenSSL,
// Kerberos and LDAP with it, which would double the batch decoder's memory on every
// run that never touches PostgreSQL.

#include "archive/engine.h"
#include "files/loaded_library.h"

#include <libpq-fe.h>  // for its types only: nothing links libpq

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvrin::archive {
namespace {

// The libpq functions this engine calls, found in the library loaded at run time.
struct ClientLibrary {
    // decltype only takes the type from the header and never evaluates the operand, so these lines
    // leave no reference to libpq for the linker to resolve.
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQconnectdb) PQconnectdb = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQexec) PQexec = nullptr;
    decltype(&::PQexecPrepared) PQexecPrepared = nullptr;
    decltype(&::PQfinish) PQfinish = nullptr;
    decltype(&::PQgetisnull) PQgetisnull = nullptr;
    decltype(&::PQgetlength) PQgetlength = nullptr;
    decltype(&::PQgetvalue) PQgetvalue = nullptr;
    decltype(&::PQntuples) PQntuples = nullptr;
    decltype(&::PQprepare) PQprepare = nullptr;
    decltype(&::PQresultErrorField) PQresultErrorField = nullptr;
    decltype(&::PQresultErrorMessage) PQresultErrorMessage = nullptr;
    decltype(&::PQresultStatus) PQresultStatus = nullptr;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
    decltype(&::PQstatus) PQstatus = nullptr;
    decltype(&::PQtransactionStatus) PQtransactionStatus = nullptr;
};

// The versioned name is the one the runtime package installs; the bare libpq.so comes with the
// development package.
constexpr const char* ClientLibraryFile = "libpq.so.5";

// Why the library could not be used: empty when it was loaded with every function.
[[nodiscard]] std::string Load(ClientLibrary& client)
{
    std::string failure;
    void* library = OpenLibrary(ClientLibraryFile, failure);
    if (library == nullptr) return failure;
    // The chain stops at the first function that is not found, so a library lacking one of them is
    // never used in part.
    const bool complete =
        Find(library, "PQclear", client.PQclear) && Find(library, "PQconnectdb", client.PQconnectdb) &&
        Find(library, "PQerrorMessage", client.PQerrorMessage) && Find(library, "PQexec", client.PQexec) &&
        Find(library, "PQexecPrepared", client.PQexecPrepared) && Find(library, "PQfinish", client.PQfinish) &&
        Find(library, "PQgetisnull", client.PQgetisnull) && Find(library, "PQgetlength", client.PQgetlength) &&
        Find(library, "PQgetvalue", client.PQgetvalue) && Find(library, "PQntuples", client.PQntuples) &&
        Find(library, "PQprepare", client.PQprepare) &&
        Find(library, "PQresultErrorField", client.PQresultErrorField) &&
        Find(library, "PQresultErrorMessage", client.PQresultErrorMessage) &&
        Find(library, "PQresultStatus", client.PQresultStatus) &&
        Find(library, "PQsetNoticeProcessor", client.PQsetNoticeProcessor) &&
        Find(library, "PQstatus", client.PQstatus) && Find(library, "PQtransactionStatus", client.PQtransactionStatus);
    if (complete) return {};  // kept loaded for the rest of the run
    // Read before dlclose, which may replace the pending message; with none pending, the fixed
    // text below keeps the failure from being empty, which would mean success.
    const char* reason = dlerror();
    failure = reason != nullptr ? reason : std::string(ClientLibraryFile) + " lacks a libpq function";
    // The pointers already found lead into the library about to be unloaded.
    client = {};
    dlclose(library);
    return failure;
}

// The loaded library, loaded once whichever thread opens the first archive;
// throws EngineError, naming the package to install, when it cannot be used.
const ClientLibrary& Client()
{
    static std::once_flag once;
    static ClientLibrary client;
    static std::string failure;
    std::call_once(once, [] { failure = Load(client); });
    // The outcome of the one attempt is kept: after a failed load every later call throws the same
    // message without trying again.
    if (!failure.empty()) {
        throw EngineError(Fault::Unreachable, "PostgreSQL's client library libpq5 is needed and could not be loaded (" +
                                                  failure + "); install the package libpq5");
    }
    return client;
}

// Any number will do, as long as it is the same for every writer of the archive.
constexpr std::int64_t WriterLockKey = 0x546f6c7672696e;  // "Tolvrin"

// Sorts a failure into the engine's own faults. The connection is tested first because a lost one
// often leaves no SQLSTATE to go by. Exact codes come before the prefixes: 57014, a cancelled
// statement, is Locked, while 57P01, a server shutting down, matches 57P and is Unreachable.
Fault FaultOf(const ClientLibrary& pq, PGconn* connection, const PGresult* result)
{
    if (pq.PQstatus(connection) != CONNECTION_OK) return Fault::Unreachable;
    const char* state = result != nullptr ? pq.PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (state == nullptr) return Fault::Other;
    const std::string_view code(state);
    if (code == "53100") return Fault::Full;
    if (code == "25006" || code == "42501") return Fault::ReadOnly;
    if (code == "55P03" || code == "57014") return Fault::Locked;
    if (code == "XX001" || code == "XX002") return Fault::Corrupt;
    if (code.starts_with("08") || code.starts_with("57P")) return Fault::Unreachable;
    return Fault::Other;
}

// libpq ends its messages with a newline, which would break the line they are shown in; null gives
// an empty text.
std::string Trimmed(const char* message)
{
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A view of one row in a result it does not own: the row, and the text it hands out, are good only
// until Execute clears that result, so a handler must copy what it keeps.
class PostgresRow : public ResultRow {
public:
    PostgresRow(const ClientLibrary& pq, const PGresult* result, int row) : pq_(pq), result_(result), row_(row) {}
    bool IsNull(int column) const override { return pq_.PQgetisnull(result_, row_, column) != 0; }
    std::int64_t Integer(int column) const override
    {
        // from_chars leaves the value alone when it finds no number, so NULL, which libpq gives as
        // an empty text, reads as 0; only IsNull tells the two apart.
        std::int64_t value = 0;
        const std::string_view text = Text(column);
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    double Real(int column) const override
    {
        double value = 0;
        const std::string_view text = Text(column);
        // Unlike strtod, from_chars ignores the program's locale, so the server's decimal point is
        // always understood.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    std::string_view Text(int column) const override
    {
        return {pq_.PQgetvalue(result_, row_, column),
                static_cast<std::size_t>(pq_.PQgetlength(result_, row_, column))};
    }
    // bytea comes as text in hex: \x and two digits a byte.
    std::string BlobValue(int column) const override
    {
        // NULL arrives here as an empty text without the prefix and throws too, so a column that
        // may be NULL needs IsNull first.
        const std::string_view text = Text(column);
        if (!text.starts_with("\\x") || text.size() % 2 != 0) {
            throw EngineError(Fault::Corrupt, "a column of bytes came in an unknown form");
        }
        // Half the length counts the prefix as one byte, hence the minus one: \x0aff has 6
        // characters, and 6 / 2 - 1 = 2 bytes. An empty value, \x alone, gives 0.
        std::string bytes(text.size() / 2 - 1, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            unsigned value = 0;
            const char* at = text.data() + 2 + 2 * i;
            // Both digits must be consumed: for "0g" from_chars succeeds but stops after one
            // character, so checking its error code alone would let it pass.
            if (std::from_chars(at, at + 2, value, 16).ptr != at + 2) {
                throw EngineError(Fault::Corrupt, "a column of bytes came in an unknown form");
            }
            bytes[i] = static_cast<char>(value);
        }
        return bytes;
    }

private:
    const ClientLibrary& pq_;
    const PGresult* result_;
    int row_;
};

// Carries the library along because PQclear is known only as a pointer found at run time.
struct ResultDeleter {
    const ClientLibrary* Pq;
    void operator()(PGresult* r) const { Pq->PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One connection with its prepared statements. Execute sends each statement through Prepared and
// Check, so a server error surfaces as an EngineError with its fault.
class PostgresEngine : public Engine {
public:
    PostgresEngine(const std::string& url, const EngineOptions& options)
        : pq_(Client()), connection_(pq_.PQconnectdb(url.c_str()))
    {
        if (connection_ == nullptr) throw EngineError(Fault::Other, "out of memory");
        if (pq_.PQstatus(connection_) != CONNECTION_OK) {
            // The text belongs to the connection, so it is copied before PQfinish, which even a
            // failed connection needs. The destructor does not run when a constructor throws, so
            // each failure here closes the connection itself.
            const std::string message = Trimmed(pq_.PQerrorMessage(connection_));
            pq_.PQfinish(connection_);
            throw EngineError(Fault::Unreachable, message);
        }
        // libpq's default processor prints the server's notices to stderr; this one drops them.
        pq_.PQsetNoticeProcessor(
            connection_, [](void*, const char*) {}, nullptr);
        try {
            // A writer waits for another as long as SQLite's would, then says so.
            Run("SELECT set_config('lock_timeout', $1, false)",
                std::vector<Parameter>{std::string_view(std::to_string(options.BusyTimeoutMs))});
        } catch (...) {
            pq_.PQfinish(connection_);
            throw;
        }
    }
    ~PostgresEngine() override { pq_.PQfinish(connection_); }

    void Execute(std::string_view sql, std::span<const Parameter> parameters, const RowHandler& row) override
    {
        // Statements are prepared on first use, so an error in the SQL text is thrown from here,
        // before any parameter is converted.
        const std::string& name = Prepared(sql, static_cast<int>(parameters.size()));
        // Owns the characters that values points to. It has its full size from the start, since
        // growing it would move short strings and leave those pointers dangling.
        std::vector<std::string> texts(parameters.size());
        std::vector<const char*> values(parameters.size());
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            if (const auto* v = std::get_if<std::int64_t>(&parameters[i])) {
                texts[i] = std::to_string(*v);
            } else if (const auto* d = std::get_if<double>(&parameters[i])) {
                char buffer[32];
                // to_chars writes the shortest text that reads back as the same double, at most 24
                // characters, so the buffer suffices.
                texts[i].assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, *d).ptr);
            } else if (const auto* t = std::get_if<std::string_view>(&parameters[i])) {
                texts[i] = *t;
            } else if (const auto* b = std::get_if<Blob>(&parameters[i])) {
                static constexpr char Hex[] = "0123456789abcdef";
                texts[i].reserve(2 + 2 * b->Data.size());
                // The form BlobValue reads back: the bytes 0a and ff become \x0aff.
                texts[i] = "\\x";
                for (unsigned char c : b->Data) {
                    texts[i] += Hex[c >> 4];
                    texts[i] += Hex[c & 15];
                }
            } else {
                // The entry in values stays a null pointer, which libpq sends as NULL; an empty
                // string would be a different value.
                continue;  // NULL
            }
            values[i] = texts[i].c_str();
        }
        // With null for the lengths and formats libpq takes each parameter as null-terminated
        // text, and the final 0 asks for text results, which PostgresRow parses.
        Result result(pq_.PQexecPrepared(connection_, name.c_str(), static_cast<int>(values.size()), values.data(),
                                         nullptr, nullptr, 0),
                      {&pq_});
        Check(result.get());
        if (!row) return;
        // The whole result is already in memory when the first row is handed over. If the handler
        // throws, the Result still frees it.
        const int rows = pq_.PQntuples(result.get());
        for (int r = 0; r < rows; ++r) row(PostgresRow(pq_, result.get(), r));
    }

    void BeginWrite() override
    {
        // The lock belongs to the transaction, so it has to come after BEGIN, and the server drops
        // it at COMMIT or ROLLBACK without an unlock. If waiting for it exceeds lock_timeout, the
        // error leaves the transaction open and failed until Rollback.
        Run("BEGIN");
        Run("SELECT pg_advisory_xact_lock($1)", std::vector<Parameter>{WriterLockKey});
    }
    void Commit() override { Run("COMMIT"); }
    void Rollback() noexcept override
    {
        // Does nothing on a lost connection or outside a transaction. It uses PQexec directly,
        // since Run may throw, and since a failed transaction refuses to prepare new statements.
        // The outcome is ignored.
        if (pq_.PQstatus(connection_) == CONNECTION_OK && pq_.PQtransactionStatus(connection_) != PQTRANS_IDLE) {
            pq_.PQclear(pq_.PQexec(connection_, "ROLLBACK"));
        }
    }
    std::string_view KeyColumnType() const override { return "BIGSERIAL PRIMARY KEY"; }
    std::string_view BlobColumnType() const override { return "BYTEA"; }
    // PQstatus asks nothing of the server: a connection that has dropped shows here only after a
    // call on it has failed.
    bool Usable() const override { return pq_.PQstatus(connection_) == CONNECTION_OK; }

private:
    const std::string& Prepared(std::string_view sql, int parameters)
    {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        // Names count up as s0, s1, and so on. An entry is added only after Check passes and none
        // is removed, so a name in use is never given twice, and a failed prepare leaves its name
        // free for the next.
        std::string name = "s" + std::to_string(statements_.size());
        // The copy supplies the terminating null a string_view may lack; the null type list lets
        // the server infer each parameter's type from the statement.
        Result result(pq_.PQprepare(connection_, name.c_str(), std::string(sql).c_str(), parameters, nullptr), {&pq_});
        Check(result.get());
        return statements_.emplace(std::string(sql), std::move(name)).first->second;
    }

    void Check(const PGresult* result)
    {
        // libpq returns no result when it runs out of memory or cannot send the command; the
        // reason is then found on the connection instead.
        const ExecStatusType status = result != nullptr ? pq_.PQresultStatus(result) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
        const char* message = result != nullptr ? pq_.PQresultErrorMessage(result) : pq_.PQerrorMessage(connection_);
        throw EngineError(FaultOf(pq_, connection_, result), Trimmed(message));
    }

    // Declared before connection_ and so initialised first: the constructor connects through it,
    // and when Client throws there is no connection yet to close.
    const ClientLibrary& pq_;
    PGconn* connection_;
    // From statement text to its name on the server. Prepared statements live as long as their
    // connection, so the map is never shared between engines.
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> statements_;
};

}  // namespace

// Connects at once, and throws EngineError when the library cannot be loaded or the server cannot
// be reached.
std::unique_ptr<Engine> OpenPostgres(const std::string& url, const EngineOptions& options)
{
    return std::make_unique<PostgresEngine>(url, options);
}

}  // namespace tolvrin::archive
