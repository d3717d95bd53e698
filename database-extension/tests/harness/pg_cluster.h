// Throwaway PostgreSQL 15 cluster for one test binary, with the extension's
// install script, the test hooks and the application fixture loaded, and
// small libpq helpers for the tests.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qarn_test {

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnCloser>;

struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// The cluster of this test binary, started on first use and stopped at exit.
class PgCluster {
public:
    // A cluster whose server runs as the OS user `osUser` (a second user
    // sharing the extension's files with the first cluster's).
    explicit PgCluster(std::string osUser = "postgres") : osUser_(std::move(osUser)) {}
    static PgCluster& instance();
    const std::string& folder() const { return folder_; }
    const std::string& dataDir() const { return dataDir_; }
    int port() const { return port_; }
    // A directory inside the cluster's folder that the server (running as
    // postgres) may write; created with its parents.
    std::string serverDir(const std::string& relative) const;
    // Server log so far.
    std::string serverLog() const;
    // The log's lines telling of a backend ended by a signal: a crash, after
    // which the server restarts every session. "" when there was none.
    std::string signalledBackends() const;

    // Connects as `user` to `database` over the socket, or over 127.0.0.1
    // when `tcp`.
    Connection connect(const std::string& user = "postgres", bool tcp = false,
                       const std::string& database = "postgres") const;
    // The name of a database in `encoding` (template0, C locale) holding
    // what the cluster's own database holds: the install script, the hooks
    // and the fixture. Made on first use.
    std::string databaseIn(const std::string& encoding);

    void start();
    void stop();

private:
    std::string osUser_;
    std::string folder_;
    std::string dataDir_;
    int port_ = 0;
};

// Outcome of one statement: the first column of each row (nullopt for NULL),
// or the server's error.
struct Outcome {
    bool ok = false;
    std::vector<std::optional<std::string>> values;
    std::string error;       // primary message
    std::string sqlState;    // the error's code
    std::string sourceFile;  // location of the report
    std::string sourceFunction;
    std::string notices;     // warnings and notices received, one per line

    std::optional<std::string> first() const { return values.empty() ? std::nullopt : values.front(); }
};

Outcome run(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& params = {});
// How a long call is ended from outside.
enum class Interrupt {
    StatementTimeout, // statement_timeout = '1s' for the call
    Cancel,           // pg_cancel_backend from another connection after 1 s
    Terminate,        // pg_terminate_backend from another connection after 1 s
};

// When the interrupt comes. By default the statement time-out is '1s' and
// the cancel or termination comes 1 s after the start; `waitEvent` places
// the cancel or termination in a phase of the call instead: once the call's
// backend waits on that event (pg_stat_activity.wait_event, "PgSleep" for
// pg_sleep).
struct InterruptPlan {
    std::string statementTimeout = "1s";
    std::string waitEvent;
};

struct InterruptedCall {
    Outcome outcome;
    double seconds = 0;          // from the start of the call to its end
    double afterInterrupt = 0;   // from the interrupt (or the time-out's end) to the call's end
};

// Runs `sql` on `conn` and ends it as asked. A call still running 20 s
// after its start has its backend killed, so that a test never hangs (the
// server then restarts every session).
InterruptedCall runInterrupted(PGconn* conn, const std::string& sql, Interrupt how, const InterruptPlan& plan = {});

// Runs a statement that must succeed (fails the test otherwise).
void exec(PGconn* conn, const std::string& sql);
// The single value of a query that must succeed.
std::optional<std::string> scalar(PGconn* conn, const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params = {});

} // namespace qarn_test
