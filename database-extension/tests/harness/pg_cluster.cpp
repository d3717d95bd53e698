/*
 * Runs one PostgreSQL cluster per test process for the extension's tests and wraps libpq access to
 * it. instance() starts the cluster on first use through an external script, and a global test
 * environment requires root and stops the cluster at the end. run, exec and scalar execute
 * statements into Outcome values and collect server notices while they run. runInterrupted sends a
 * query asynchronously and cancels it, terminates it or lets a statement timeout end it, with a
 * SIGKILL after 20 s. databaseIn adds databases in other encodings and loads the install, hooks
 * and fixture SQL into each.
 */
#include "pg_cluster.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace qarn_test {

namespace {

std::string shellQuote(const std::string& s)
{
    // Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Captures the command's stdout only, read in 256-byte pieces. status gets pclose's wait status,
// or -1 when popen fails.
std::string runScript(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    std::array<char, 256> buf{};
    while (fgets(buf.data(), buf.size(), pipe))
        output += buf.data();
    status = pclose(pipe);
    return output;
}

class ClusterEnvironment : public ::testing::Environment {
public:
    // The cluster runs as postgres, which only root can arrange: without
    // root nothing runs, and the exit status tells CTest "skipped", as
    // nsrun's does.
    void SetUp() override
    {
        if (geteuid() == 0)
            return;
        std::fprintf(stderr, "pg-cluster: needs root, skipped\n");
        std::fflush(stderr);
        // _Exit skips destructors and atexit handlers, so nothing else in the process runs after
        // the message.
        std::_Exit(QARN_NEEDS_ROOT_STATUS);
    }
    void TearDown() override { PgCluster::instance().stop(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// Used as a libpq notice receiver. It appends "SEVERITY: message" lines to the std::string passed
// as arg, using the non-localized severity so the text does not depend on the server's language.
void collectNotice(void* arg, const PGresult* res)
{
    auto* notices = static_cast<std::string*>(arg);
    const char* severity = PQresultErrorField(res, PG_DIAG_SEVERITY_NONLOCALIZED);
    const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    *notices += std::string(severity ? severity : "") + ": " + (message ? message : "") + "\n";
}

std::string field(const PGresult* res, int code)
{
    const char* v = PQresultErrorField(res, code);
    // An absent field reads as an empty string.
    return v ? v : "";
}

} // namespace

PgCluster& PgCluster::instance()
{
    // An empty folder_ means not running. After stop(), or after a failed start, the next call
    // starts the cluster again.
    static PgCluster cluster;
    if (cluster.folder_.empty())
        cluster.start();
    return cluster;
}

void PgCluster::start()
{
    // The script gets the run-as user and the template through the environment. It starts with the
    // module and hooks files, and after "--" come the three SQL files to load. Every argument is
    // quoted except the script path.
    const std::string command = "QARN_PG_RUN_AS=" + shellQuote(osUser_) + " QARN_PG_TEMPLATE=" +
                                shellQuote(QARN_CLUSTER_TEMPLATE) + " " +
                                std::string(QARN_CLUSTER_SCRIPT) + " start " + shellQuote(QARN_MODULE_FILE) + " " +
                                shellQuote(QARN_HOOKS_FILE) + " -- " + shellQuote(QARN_INSTALL_SQL) + " " +
                                shellQuote(QARN_HOOKS_SQL) + " " + shellQuote(QARN_FIXTURE_SQL);
    int status = 0;
    std::istringstream out(runScript(command, status));
    // The script's output must begin with the folder and the port, separated by whitespace. A
    // non-zero status, a missing folder or port 0 counts as failure.
    out >> folder_ >> port_;
    if (status != 0 || folder_.empty() || port_ == 0) {
        folder_.clear();
        throw std::runtime_error("test cluster did not start: " + command);
    }
    dataDir_ = folder_ + "/data";
}

void PgCluster::stop()
{
    // Does nothing when not started. The stop script's status is ignored and folder_ is cleared
    // either way.
    if (folder_.empty())
        return;
    int status = 0;
    runScript(std::string(QARN_CLUSTER_SCRIPT) + " stop " + shellQuote(folder_), status);
    folder_.clear();
}

std::string PgCluster::serverDir(const std::string& relative) const
{
    namespace fs = std::filesystem;
    const fs::path root(folder_);
    // Directories are created and then changed to postgres ownership from dir up to, but not
    // including, the cluster folder. For "a/b" that is folder/a/b and folder/a, so the server can
    // write there.
    const fs::path dir = root / relative;
    fs::create_directories(dir);
    const passwd* pw = getpwnam("postgres");
    if (pw == nullptr)
        throw std::runtime_error("no postgres user");
    for (fs::path p = dir; p != root; p = p.parent_path())
        if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("chown failed: " + p.string());
    return dir.string();
}

std::string PgCluster::serverLog() const
{
    // Reads the whole server log into a string.
    std::ifstream in(folder_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PgCluster::signalledBackends() const
{
    std::istringstream log(serverLog());
    std::string lines;
    // Keeps only the log lines that report a backend ended by a signal, one per line.
    for (std::string line; std::getline(log, line);)
        if (line.find("terminated by signal") != std::string::npos)
            lines += line + "\n";
    return lines;
}

std::string PgCluster::databaseIn(const std::string& encoding)
{
    std::string name = "in_";
    // The name is "in_" plus the lower-cased encoding with every non-alphanumeric character turned
    // into '_'; for example ISO-8859-5 gives in_iso_8859_5.
    for (char ch : encoding)
        name += static_cast<char>(std::isalnum(static_cast<unsigned char>(ch)) ? std::tolower(ch) : '_');
    const Connection admin = connect();
    // An existing database is reused, so each encoding's scripts load only once per cluster.
    if (scalar(admin.get(), "select count(*) from pg_database where datname = $1", {name}) == "1")
        return name;
    // template0 with the C locale allows any encoding the server supports.
    exec(admin.get(), "create database " + name + " encoding '" + encoding +
                          "' lc_collate 'C' lc_ctype 'C' template template0");
    const Connection c = connect("postgres", false, name);
    for (const char* file : {QARN_INSTALL_SQL, QARN_HOOKS_SQL, QARN_FIXTURE_SQL}) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string script = text.str();
        // Replaces the path placeholders in each script with the modules in the cluster folder.
        // The search resumes after the inserted path.
        for (const auto& [mark, module] : {std::pair<std::string, std::string>{"MODULE_PATHNAME", folder_ + "/libqarn"},
                                           {"HOOKS_PATHNAME", folder_ + "/libqarn_testhooks"}})
            for (size_t at = script.find(mark); at != std::string::npos; at = script.find(mark, at + module.size()))
                script.replace(at, mark.size(), module);
        // The whole script goes in one PQexec, whose status comes from its last statement.
        const Result loaded(PQexec(c.get(), script.c_str()));
        if (PQresultStatus(loaded.get()) != PGRES_COMMAND_OK)
            throw std::runtime_error(std::string(file) + " not loaded into " + name + ": " +
                                     PQresultErrorMessage(loaded.get()));
    }
    return name;
}

Connection PgCluster::connect(const std::string& user, bool tcp, const std::string& database) const
{
    // With tcp the connection goes to 127.0.0.1. Otherwise it uses the socket directory in the
    // cluster folder. Values are joined unquoted, and failure throws.
    const std::string info = "host=" + (tcp ? std::string("127.0.0.1") : folder_) + " port=" + std::to_string(port_) +
                             " dbname=" + database + " user=" + user;
    Connection conn(PQconnectdb(info.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error("connection failed: " + std::string(PQerrorMessage(conn.get())));
    return conn;
}

namespace {

// The outcome of one result; a null result is a connection that is gone.
void readResult(PGconn* conn, const PGresult* res, Outcome& outcome)
{
    const ExecStatusType status = PQresultStatus(res);
    // libpq reports a null result as a fatal error, so a lost connection takes this branch and
    // reads PQerrorMessage.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        outcome.error = res != nullptr ? field(res, PG_DIAG_MESSAGE_PRIMARY) : PQerrorMessage(conn);
        outcome.sqlState = field(res, PG_DIAG_SQLSTATE);
        outcome.sourceFile = field(res, PG_DIAG_SOURCE_FILE);
        outcome.sourceFunction = field(res, PG_DIAG_SOURCE_FUNCTION);
        return;
    }
    outcome.ok = true;
    // Only the first column of each row is kept. NULL becomes nullopt, and the copy uses the
    // value's length.
    for (int row = 0; row < PQntuples(res); ++row) {
        if (PQgetisnull(res, row, 0))
            outcome.values.emplace_back(std::nullopt);
        else
            outcome.values.emplace_back(std::string(PQgetvalue(res, row, 0), PQgetlength(res, row, 0)));
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

Outcome run(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& params)
{
    Outcome outcome;
    // Notices go into this Outcome only for this call. The no-op receiver installed after it keeps
    // later notices from writing to an Outcome that has gone.
    PQsetNoticeReceiver(conn, collectNotice, &outcome.notices);
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    // Parameters are sent as text with their types left to the server. A null pointer sends SQL
    // NULL.
    Result res(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0));
    PQsetNoticeReceiver(conn, [](void*, const PGresult*) {}, nullptr);
    readResult(conn, res.get(), outcome);
    return outcome;
}

InterruptedCall runInterrupted(PGconn* conn, const std::string& sql, Interrupt how, const InterruptPlan& plan)
{
    // With no wait event named, the interrupt comes after 1 s. Any run still going at 20 s gets
    // its backend killed.
    constexpr double kInterruptAfter = 1.0;
    constexpr double kKillAfter = 20.0;
    // The backend's pid is read on the call's own connection before the query is sent, and "0" is
    // used if none comes back.
    const std::string pid = scalar(conn, "select pg_backend_pid()").value_or("0");
    if (how == Interrupt::StatementTimeout)
        exec(conn, "set statement_timeout = '" + plan.statementTimeout + "'");
    // A second connection watches the backend and sends the cancel or terminate.
    const Connection other = PgCluster::instance().connect();
    // Whether the call's backend waits on the planned event now.
    auto waitsOnEvent = [&] {
        return scalar(other.get(), "select count(*) from pg_stat_activity where pid = " + pid +
                                       " and wait_event = $1",
                      {plan.waitEvent}) == "1";
    };
    InterruptedCall call;
    const auto start = std::chrono::steady_clock::now();
    auto interruptedAt = start;
    // For a statement timeout, the interrupt time is start plus the timeout, converted by the
    // server. For example, '1500ms' gives epoch 1.5, which is 1500 ms.
    if (how == Interrupt::StatementTimeout)
        interruptedAt += std::chrono::milliseconds(static_cast<long>(
            1000 * std::stod(scalar(other.get(), "select extract(epoch from interval '" + plan.statementTimeout +
                                                     "')")
                                 .value_or("0"))));
    if (PQsendQuery(conn, sql.c_str()) != 1) {
        call.outcome.error = PQerrorMessage(conn);
        return call;
    }
    // A statement timeout counts as already interrupted, so no cancel or terminate is ever sent
    // for it.
    bool interrupted = how == Interrupt::StatementTimeout;
    bool killed = false;
    // The loop runs until the result is ready or reading fails, waiting up to 50 ms on the socket
    // each turn.
    while (PQconsumeInput(conn) == 1 && PQisBusy(conn) == 1) {
        if (!interrupted &&
            (plan.waitEvent.empty() ? secondsSince(start) >= kInterruptAfter : waitsOnEvent())) {
            interrupted = true;
            interruptedAt = std::chrono::steady_clock::now();
            scalar(other.get(), std::string(how == Interrupt::Cancel ? "select pg_cancel_backend("
                                                                     : "select pg_terminate_backend(") +
                                    pid + ")");
        }
        if (!killed && secondsSince(start) >= kKillAfter) {
            killed = true;
            ADD_FAILURE() << "still running after " << kKillAfter << " s, its backend killed: " << sql;
            kill(std::stoi(pid), SIGKILL);
        }
        pollfd p{PQsocket(conn), POLLIN, 0};
        poll(&p, 1, 50);
    }
    call.seconds = secondsSince(start);
    // Measured from the interrupt, or from start when no interrupt happened.
    call.afterInterrupt = secondsSince(interruptedAt);
    Result first(PQgetResult(conn));
    readResult(conn, first.get(), call.outcome);
    // The remaining results are drained so the connection can take the next query.
    while (Result more{PQgetResult(conn)}) {
    }
    // The timeout is reset only when the connection survived.
    if (how == Interrupt::StatementTimeout && PQstatus(conn) == CONNECTION_OK)
        exec(conn, "reset statement_timeout");
    return call;
}

void exec(PGconn* conn, const std::string& sql)
{
    const Outcome o = run(conn, sql);
    // ASSERT_TRUE returns only from exec; the calling test carries on.
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
}

std::optional<std::string> scalar(PGconn* conn, const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params)
{
    const Outcome o = run(conn, sql, params);
    // The failures here are recorded, but the value is still returned.
    EXPECT_TRUE(o.ok) << sql << ": " << o.error;
    EXPECT_EQ(o.values.size(), 1u) << sql;
    return o.first();
}

} // namespace qarn_test
