#include "pg_cluster.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace qarn_test {

namespace {

std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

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
    void TearDown() override { PgCluster::instance().stop(); }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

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
    return v ? v : "";
}

} // namespace

PgCluster& PgCluster::instance()
{
    static PgCluster cluster;
    if (cluster.folder_.empty())
        cluster.start();
    return cluster;
}

void PgCluster::start()
{
    const std::string command = std::string(QARN_CLUSTER_SCRIPT) + " start " + shellQuote(QARN_MODULE_FILE) + " " +
                                shellQuote(QARN_HOOKS_FILE) + " -- " + shellQuote(QARN_INSTALL_SQL) + " " +
                                shellQuote(QARN_HOOKS_SQL) + " " + shellQuote(QARN_FIXTURE_SQL);
    int status = 0;
    std::istringstream out(runScript(command, status));
    out >> folder_ >> port_;
    if (status != 0 || folder_.empty() || port_ == 0) {
        folder_.clear();
        throw std::runtime_error("test cluster did not start: " + command);
    }
    dataDir_ = folder_ + "/data";
}

void PgCluster::stop()
{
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
    std::ifstream in(folder_ + "/log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PgCluster::signalledBackends() const
{
    std::istringstream log(serverLog());
    std::string lines;
    for (std::string line; std::getline(log, line);)
        if (line.find("terminated by signal") != std::string::npos)
            lines += line + "\n";
    return lines;
}

Connection PgCluster::connect(const std::string& user, bool tcp) const
{
    const std::string info = "host=" + (tcp ? std::string("127.0.0.1") : folder_) + " port=" + std::to_string(port_) +
                             " dbname=postgres user=" + user;
    Connection conn(PQconnectdb(info.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error("connection failed: " + std::string(PQerrorMessage(conn.get())));
    return conn;
}

Outcome run(PGconn* conn, const std::string& sql, const std::vector<std::optional<std::string>>& params)
{
    Outcome outcome;
    PQsetNoticeReceiver(conn, collectNotice, &outcome.notices);
    std::vector<const char*> values;
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    Result res(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                            nullptr, 0));
    PQsetNoticeReceiver(conn, [](void*, const PGresult*) {}, nullptr);
    const ExecStatusType status = PQresultStatus(res.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        outcome.error = field(res.get(), PG_DIAG_MESSAGE_PRIMARY);
        outcome.sqlState = field(res.get(), PG_DIAG_SQLSTATE);
        outcome.sourceFile = field(res.get(), PG_DIAG_SOURCE_FILE);
        outcome.sourceFunction = field(res.get(), PG_DIAG_SOURCE_FUNCTION);
        return outcome;
    }
    outcome.ok = true;
    for (int row = 0; row < PQntuples(res.get()); ++row) {
        if (PQgetisnull(res.get(), row, 0))
            outcome.values.emplace_back(std::nullopt);
        else
            outcome.values.emplace_back(std::string(PQgetvalue(res.get(), row, 0), PQgetlength(res.get(), row, 0)));
    }
    return outcome;
}

void exec(PGconn* conn, const std::string& sql)
{
    const Outcome o = run(conn, sql);
    ASSERT_TRUE(o.ok) << sql << ": " << o.error;
}

std::optional<std::string> scalar(PGconn* conn, const std::string& sql,
                                  const std::vector<std::optional<std::string>>& params)
{
    const Outcome o = run(conn, sql, params);
    EXPECT_TRUE(o.ok) << sql << ": " << o.error;
    EXPECT_EQ(o.values.size(), 1u) << sql;
    return o.first();
}

} // namespace qarn_test
