// Connection bookkeeping at login and logout, and the login checks, called
// by the application's roles.
#include <gtest/gtest.h>

#include "pg_cluster.h"

using namespace qarn_test;

namespace {

using Rows = std::vector<std::string>;
using Param = std::optional<std::string>;

// Expected title when none of the requested work areas is allowed to the user; tests splice it
// into answer rows after the ret_code and id fields.
const char* const kNoAreas =
    "Нет доступных комплексов\\подкомплексов для работы. Обратитесь к Администратору программного комплекса.";

// Flattens the result's values into strings, with SQL NULL shown as the text NULL, so whole
// answers compare as plain vectors.
Rows column(const Outcome& o)
{
    Rows rows;
    for (const auto& v : o.values)
        rows.push_back(v.value_or("NULL"));
    return rows;
}

// SetUpTestSuite seeds the data once for the suite, so every test reads the same roles, users,
// work areas and settings; each helper opens its own connection per call.
class LoginSql : public ::testing::Test {
protected:
    // The fourth user column is the work mask read as bits (u1 33, u2 2, u3 null), and the fifth
    // is 1 only for the role the checks report as blocked. OTHER (id 5) is linked to the catalogue
    // with kind 2, not 1. SUB_SELF repeats id 1 of the project. dbo.victim exists only so the
    // argument test can check it survives.
    static void SetUpTestSuite()
    {
        Connection admin = PgCluster::instance().connect();
        for (const char* sql : {
                 "create role u1 login", "create role u2 login", "create role u3 login", "create role unreg login",
                 "create role dbo login", "create role \"DbO\" login", "create role locked login",
                 "insert into dbo.s_users values (1, 'u1', 'S', 33, 0), (2, 'u2', 'S', 2, 0), (3, 'u3', 'U', null, 0), "
                 "(5, 'locked', 'S', 14, 1)",
                 "create table dbo.victim(v int4)",
                 // Work areas: the project (id 1) and three sub-projects of the catalogue.
                 "insert into dbo.s_objects values (10, 'PROJECT'), (20, 'UNDPROJ_CATALOG'), (31, 'SUB_A'), "
                 "(32, 'SUB_B'), (33, 'SUB_C'), (34, 'SUB_SELF'), (40, 'OTHER')",
                 "insert into dbo.object_property values (20, 31, 1), (20, 32, 1), (20, 33, 1), (20, 34, 1), "
                 "(20, 40, 2)",
                 "insert into dbo.settings values ('PROJECT', 'WORK_PLACE_ID', '1'), ('PROJECT', 'TITLE', "
                 "'Main project'), ('SUB_A', 'ID', '3'), ('SUB_A', 'TITLE', 'Sub A'), ('SUB_A', 'GROUP_NAME', 'G2'), "
                 "('SUB_B', 'ID', '2'), ('SUB_B', 'TITLE', 'Sub ''B'' \\ x'), ('SUB_B', 'GROUP_NAME', 'G1'), "
                 "('SUB_C', 'ID', '4'), ('SUB_C', 'TITLE', 'Sub C'), ('SUB_C', 'GROUP_NAME', 'G1'), "
                 "('SUB_SELF', 'ID', '1'), ('SUB_SELF', 'TITLE', 'Duplicate of the project'), "
                 "('OTHER', 'ID', '5'), ('OTHER', 'TITLE', 'Not a sub-project')",
             })
            exec(admin.get(), sql);
    }

    // Opens a session as the role, over TCP when tcp is set, and creates the temp table
    // logincomplex that the login functions fill with answer rows. Being temporary, it belongs to
    // this connection alone, and each test creates it before its first login call.
    Connection as(const std::string& role, bool tcp = false)
    {
        Connection c = PgCluster::instance().connect(role, tcp);
        exec(c.get(), "create temp table logincomplex(ret_code int4, id int4, title text, work_mask numeric, "
                      "work_mask2 numeric, group_name text, appname text)");
        return c;
    }

    // Runs one statement on a separate default connection, so the change is made outside the
    // session under test.
    static void admin(const std::string& sql)
    {
        Connection c = PgCluster::instance().connect();
        exec(c.get(), sql);
    }

    // Sets MultiLogin through xp_setconfparam, which must answer 0. Tests pass "1" and "yes"; only
    // "1" shows multi-session behaviour in SingleAndMultiSession.
    static void multiLogin(const char* value)
    {
        Connection c = PgCluster::instance().connect();
        EXPECT_EQ(scalar(c.get(), "select xp_setconfparam('MultiLogin', $1)", {std::string(value)}), "0");
    }

    // The fourth argument is always a null text, and host defaults to an empty string rather than
    // null, which keeps hostip empty instead of '-' in pool().
    static std::optional<std::string> connect(PGconn* c, const Param& client, int confirm, const Param& app,
                                              const Param& host = std::string())
    {
        return scalar(c, "select xp_logindbconnect($1, $2::int4, $3, null::text, $4)",
                      {client, std::to_string(confirm), app, host});
    }

    // The answer rows so far, oldest first; the table is emptied.
    static Rows answers(PGconn* c)
    {
        // ret_code, id and title are joined without coalesce, so a null in any of them turns the
        // whole row into NULL. The nullable fields print as '-', so an empty string and a missing
        // value stay distinguishable. Rows are sorted by ctid.
        const Rows rows = column(run(c, "select ret_code || '|' || id || '|' || title || '|' || "
                                        "coalesce(work_mask::text, '-') || '|' || coalesce(work_mask2::text, '-') || "
                                        "'|' || coalesce(group_name, '-') || '|' || coalesce(appname, '-') "
                                        "from logincomplex order by ctid"));
        // Emptying the table lets the next call's answers be read on their own.
        exec(c, "delete from logincomplex");
        return rows;
    }

    // Reads the pool from a fresh connection, sorted by login, client id and work id. Pass false
    // when the hostip column has been dropped, since naming it would make the query fail.
    static Rows pool(bool withHostIp = true)
    {
        Connection c = PgCluster::instance().connect();
        return column(run(c.get(), std::string("select login || '|' || client_id || '|' || appname || '|' || work_id "
                                               "|| '|' || coalesce(hostname, '-')") +
                                       (withHostIp ? " || '|' || coalesce(hostip, '-')" : "") +
                                       " from dbo.sys_connections order by login, client_id, work_id"));
    }
};

// Each case writes an answer row but no pool row. A case can return "0" while its row carries -1,
// as wb_portal without a suffix does.
TEST_F(LoginSql, AnswersWithoutPoolRows)
{
    const struct {
        const char* role;
        const char* app;
        const char* result;
        Rows answer;
    } cases[] = {
        {"u1", "BPMS_engine__5", "0", {"0|0||5|-|-|-"}},
        {"u1", "scheduler", "0", {"0|0||0|-|-|-"}},
        {"u1", "svc_x", "0", {"0|0||0|-|-|-"}},
        {"u1", "wb_portal", "0", {"-1|0|wb_portal|0|-|-|-"}},
        {"u1", "zz_app__1", "-1", {"-1|0|Неверный AppName: zz_app__1|0|0|-|-"}},
        {"u1", "cl_app__1", "-1", {"-1|0|невозможная ситуация: попали в default 2- быть такого не должно|0|-|-|-"}},
        {"unreg", "cl_app__1", "-1", {"-1|9|Пользователь не зарегистрирован в комплексе.|0|0|-|-"}},
        {"unreg", "wb_cabinet__1", "-1", {"-1|9|Пользователь не зарегистрирован в комплексе.|0|-|-|-"}},
        {"unreg", "dk__1", "-1", {"-1|9|Пользователь не зарегистрирован в комплексе.|0|-|-|-"}},
        // u2 may use area 1 only: nothing requested is allowed, no family check.
        {"u2", "zz__1", "-1", {std::string("-1|-1|") + kNoAreas + "|0|-|-|-"}},
        {"unreg", "wb_portal__0", "-1", {std::string("-1|-1|") + kNoAreas + "|0|-|-|-"}},
    };
    // A fresh connection per case gives each call its own empty answer table.
    for (const auto& c : cases) {
        Connection conn = as(c.role);
        EXPECT_EQ(connect(conn.get(), "client", 0, c.app), c.result) << c.role << " " << c.app;
        EXPECT_EQ(answers(conn.get()), c.answer) << c.role << " " << c.app;
    }
    // None of the cases above left a row in dbo.sys_connections.
    EXPECT_EQ(pool(), Rows{});

    Connection conn = as("u1");
    // With an untyped null fourth argument, a null client id or app name fails, and only the
    // error's source file is checked. With the integer 1 the message names the argument.
    for (const char* call : {"select xp_logindbconnect(null, 0, 'wb_portal__1', null::text, '')",
                             "select xp_logindbconnect('c', 0, null, null::text, '')"}) {
        const Outcome o = run(conn.get(), call);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.sourceFile, "xp_login.cpp");
    }
    EXPECT_EQ(run(conn.get(), "select xp_logindbconnect(null, 0, 'x', 1, '')").error,
              "Invalid null value of argument ClientId");
    EXPECT_EQ(run(conn.get(), "select xp_logindbconnect('c', 0, null, 1, '')").error,
              "Invalid null value of argument AppName");
    EXPECT_EQ(run(conn.get(), "select xp_logindbconnect_wrong_arity('c', 0, 'x', 1)").error,
              "Error: function expects 5 arguments");
    // Failed calls write no answer rows.
    EXPECT_EQ(answers(conn.get()), Rows{});
}

// Client id and app name are stored lowercased ("Client-1" becomes "client-1"). Suffix 33 has bits
// 0 and 5, so two rows are written with work_id 0 and 5, each tagged " (web)" after the TCP peer
// address.
TEST_F(LoginSql, RegistrationWritesOneRowPerArea)
{
    Connection tcp = as("u1", true);
    EXPECT_EQ(connect(tcp.get(), "Client-1", 0, "WB_Portal__33", "10.1.2.3"), "0");
    EXPECT_EQ(answers(tcp.get()), Rows{"0|0|Пользователь успешно занесен в пул соединений.|33|-|-|-"});
    EXPECT_EQ(pool(), (Rows{"u1|client-1|wb_portal__33|0|127.0.0.1 (web)|10.1.2.3",
                            "u1|client-1|wb_portal__33|5|127.0.0.1 (web)|10.1.2.3"}));
    // The session's application_name becomes the lowercased app name.
    EXPECT_EQ(scalar(tcp.get(), "select current_setting('application_name')"), "wb_portal__33");

    // Over the socket the address is empty; the suffix follows an own address.
    Connection socket = as("u3");
    // Suffix 2 is bit 1 only, so u3 gets a single row with work_id 1, although its stored mask is
    // null.
    EXPECT_EQ(connect(socket.get(), "c3", 0, "dk_x__2", "own"), "0");
    EXPECT_EQ(pool(), (Rows{"u1|client-1|wb_portal__33|0|127.0.0.1 (web)|10.1.2.3",
                            "u1|client-1|wb_portal__33|5|127.0.0.1 (web)|10.1.2.3", "u3|c3|dk_x__2|1| (desktop)|own"}));
}

// Under the default single-session mode a second client of the same login is refused with code 8.
TEST_F(LoginSql, SingleAndMultiSession)
{
    Connection u1 = as("u1");
    EXPECT_EQ(connect(u1.get(), "first", 0, "wb_portal__1"), "0");
    answers(u1.get());
    EXPECT_EQ(connect(u1.get(), "second", 0, "wb_portal__1"), "-1");
    EXPECT_EQ(answers(u1.get()), Rows{"-1|8|Пользователь с таким именем уже работает.|0|-|-|-"});
    // The same client again replaces its rows.
    EXPECT_EQ(connect(u1.get(), "FIRST", 0, "wb_portal__32"), "0");
    // "FIRST" matches "first" once lowercased, and its rows are replaced by one row for mask 32
    // (bit 5, work_id 5). With an empty host and a socket connection, both hostname and hostip are
    // empty.
    EXPECT_EQ(pool(), Rows{"u1|first|wb_portal__32|5||"});

    // With MultiLogin "1" a second client of u1 is admitted beside the first.
    multiLogin("1");
    EXPECT_EQ(connect(u1.get(), "second", 0, "wb_portal__1"), "0");
    EXPECT_EQ(pool(), (Rows{"u1|first|wb_portal__32|5||", "u1|second|wb_portal__1|0||"}));
    answers(u1.get());
    // Logout under multi-session mode writes and removes nothing.
    EXPECT_EQ(scalar(u1.get(), "select xp_logindbdisconnect()"), "0");
    EXPECT_EQ(answers(u1.get()), Rows{});
    EXPECT_EQ(pool().size(), 2u);
    // The logout still clears application_name.
    EXPECT_EQ(scalar(u1.get(), "select current_setting('application_name')"), "");

    // After "yes", logout answers that the user was removed and both u1 rows disappear. A further
    // logout reports the user as not found in the pool, yet still returns 0.
    multiLogin("yes");
    EXPECT_EQ(scalar(u1.get(), "select xp_logindbdisconnect()"), "0");
    EXPECT_EQ(answers(u1.get()), Rows{"0|0|Пользователь удален из пула соединений.|-|-|-|-"});
    EXPECT_EQ(pool(), Rows{});
    EXPECT_EQ(scalar(u1.get(), "select xp_logindbdisconnect()"), "0");
    EXPECT_EQ(answers(u1.get()), Rows{"0|0|Пользователь не найден в пуле соединений.|-|-|-|-"});
}

// Confirmation (confirm 1) before any registration is refused with code 11.
TEST_F(LoginSql, Confirmation)
{
    Connection u1 = as("u1");
    EXPECT_EQ(connect(u1.get(), "c", 1, "wb_portal__33"), "-1");
    EXPECT_EQ(answers(u1.get()), Rows{"-1|11|Пользователь не найден в пуле соединений.|0|-|-|-"});

    EXPECT_EQ(connect(u1.get(), "c", 0, "wb_portal__33"), "0");
    // Backdating login_date lets the check below see which rows a confirmation refreshes.
    admin("update dbo.sys_connections set login_date = now() - interval '1 hour'");
    answers(u1.get());
    // Confirming with area 0 only drops the unrequested area 5 first; the
    // session is then no longer in the pool under this name.
    EXPECT_EQ(connect(u1.get(), "C", 1, "wb_portal__33"), "0");
    // The client id "C" matches the stored "c" here as well.
    EXPECT_EQ(answers(u1.get()), Rows{"0|0|Пользователь идентифицирован в пуле соединений. Доступ разрешен.|0|-|-|-"});
    Connection check = PgCluster::instance().connect();
    // Confirming mask 33 refreshed both rows, areas 0 and 5.
    EXPECT_EQ(scalar(check.get(), "select count(*) from dbo.sys_connections where login_date > now() - interval '1 minute'"),
              "2");
    // Confirming with mask 1 asks for area 0 alone and returns -1, leaving only the area 0 row.
    EXPECT_EQ(connect(u1.get(), "c", 1, "wb_portal__1"), "-1");
    EXPECT_EQ(pool(), Rows{"u1|c|wb_portal__33|0||"});
}

// "dbo" and "DbO" both get the success answers, with mask 6 echoed on registration and 0 on
// confirmation, yet neither writes a pool row.
TEST_F(LoginSql, AdministratorGetsAreasWithoutRows)
{
    for (const char* role : {"dbo", "DbO"}) {
        Connection dbo = as(role);
        EXPECT_EQ(connect(dbo.get(), "x", 0, "wb_portal__6"), "0");
        EXPECT_EQ(answers(dbo.get()), Rows{"0|0|Пользователь успешно занесен в пул соединений.|6|-|-|-"});
        EXPECT_EQ(connect(dbo.get(), "x", 1, "dk__4"), "0");
        EXPECT_EQ(answers(dbo.get()),
                  Rows{"0|0|Пользователь идентифицирован в пуле соединений. Доступ разрешен.|0|-|-|-"});
    }
    EXPECT_EQ(pool(), Rows{});
}

// Two u2 rows are seeded, one an hour old and one current, to show when old rows are purged.
TEST_F(LoginSql, StaleRowsPurgedAtNewLoginsOnly)
{
    admin("insert into dbo.sys_connections values ('u2', 'old', 'dk__2', 1, 'h', null, now() - interval '1 hour'), "
          "('u2', 'fresh', 'dk__2', 1, 'h', null, now())");
    Connection u1 = as("u1");
    // u1 is not in the pool, so the confirmation fails, and it removes neither u2 row.
    EXPECT_EQ(connect(u1.get(), "c", 1, "wb_portal__1"), "-1");
    EXPECT_EQ(pool().size(), 2u) << "a confirmation purges nothing";

    admin("insert into dbo.settings values ('PROJECT', 'TIMEOUT_CONNECTION', '0')");
    EXPECT_EQ(connect(u1.get(), "c", 0, "wb_portal__1"), "0");
    // The new u1 row makes three.
    EXPECT_EQ(pool().size(), 3u) << "a timeout of 0 purges nothing";

    admin("update dbo.settings set val = '600' where property = 'TIMEOUT_CONNECTION'");
    EXPECT_EQ(connect(u1.get(), "c", 0, "wb_portal__1"), "0");
    // With a timeout of 600, the hour-old u2 row is purged at this new login and the current one
    // stays.
    EXPECT_EQ(pool(), (Rows{"u1|c|wb_portal__1|0||", "u2|fresh|dk__2|1|h|-"}));
}

// Registration and confirmation still return 0 without the hostip and login_date columns.
TEST_F(LoginSql, TableWithoutOptionalColumns)
{
    admin("alter table dbo.sys_connections drop column hostip, drop column login_date");
    Connection u1 = as("u1");
    EXPECT_EQ(connect(u1.get(), "c", 0, "wb_portal__1", "addr"), "0");
    // A host address given over a socket yields " (web)" after an empty hostname.
    EXPECT_EQ(pool(false), Rows{"u1|c|wb_portal__1|0| (web)"});
    EXPECT_EQ(connect(u1.get(), "c", 1, "wb_portal__1"), "0");
}

// With standard_conforming_strings off, backslashes in literals act as escapes. Arguments mixing
// backslash, quote and statement text must be stored exactly as given, and dbo.victim must still
// exist at the end.
TEST_F(LoginSql, ArgumentsAreDataWithEitherStringSetting)
{
    multiLogin("1");
    Connection u1 = as("u1");
    exec(u1.get(), "set standard_conforming_strings = off");
    const std::string client = "c\\'); drop table dbo.victim; --";
    const std::string app = "wb_portal\\'x'__1";
    const std::string host = "h\\'); drop table dbo.victim; --";
    EXPECT_EQ(connect(u1.get(), client, 0, app, host), "0");
    EXPECT_EQ(pool(), Rows{"u1|" + client + "|" + app + "|0| (web)|" + host});
    EXPECT_EQ(connect(u1.get(), client, 1, app, host), "0");
    // After confirmation application_name is the app name unchanged, quote and backslash included.
    EXPECT_EQ(scalar(u1.get(), "select current_setting('application_name')"), app);
    // An application name that only the no-mask answer quotes.
    EXPECT_EQ(connect(u1.get(), client, 0, "wb\\'; drop table dbo.victim; --", host), "0");
    Connection u2 = as("u2");
    exec(u2.get(), "set standard_conforming_strings = off");
    // A backslashed client id still registers u2, with suffix 2 echoed in the answer.
    EXPECT_EQ(connect(u2.get(), client, 0, "wb_portal__2"), "0");
    EXPECT_EQ(answers(u2.get()), Rows{"0|0|Пользователь успешно занесен в пул соединений.|2|-|-|-"});
    Connection u3 = as("u3");
    exec(u3.get(), "set standard_conforming_strings = off");
    // u3 asks for mask 0 and gets the no-areas answer.
    EXPECT_EQ(connect(u3.get(), "c", 0, "wb_portal__0"), "-1");
    EXPECT_EQ(answers(u3.get()), Rows{std::string("-1|-1|") + kNoAreas + "|0|-|-|-"});
    Connection check = PgCluster::instance().connect();
    // dbo.victim is still present after all of the calls above.
    EXPECT_EQ(scalar(check.get(), "select count(*) from pg_tables where tablename = 'victim'"), "1");
}

// The release setting decides the appname column. Without it the column is null ('-'); with it the
// app name is echoed, or "desktop" for a null app. In mode 1, rows with the setting carry an empty
// appname. Administrator roles return -1, while an unregistered user returns 0 with -1 in the row.
TEST_F(LoginSql, LoginChecks)
{
    const struct {
        const char* release; // nullptr: no setting
        const char* role;
        Param app;
        int mode;
        const char* result;
        Rows answer;
    } cases[] = {
        {nullptr, "unreg", "dk__1", 0, "0", {"-1|0|Пользователь не зарегистрирован в комплексе.|-|-|-|-"}},
        {"13.03", "unreg", "dk__1", 0, "0", {"-1|0|Пользователь не зарегистрирован в комплексе.|-|-|-|dk__1"}},
        {"13.10", "dbo", "dk__1", 0, "-1",
         {"-1|0|Вход системного администратора, не являющегося зарегистрированным пользователем в комплексе.|-|-|-|dk__1"}},
        {"9.01", "DbO", "dk__1", 0, "-1",
         {"-1|0|Вход системного администратора, не являющегося зарегистрированным пользователем в комплексе.|-|-|-|dk__1"}},
        {nullptr, "locked", "dk__1", 0, "-1", {"-1|0|Пользователь заблокирован для работы в комплексе|-|-|-|-"}},
        // u2's mask holds only bit 1, the project's own id.
        {nullptr, "u2", "dk__1", 0, "0", {"0|1|Main project|-|-|-|-"}},
        {"13.03", "u2", std::nullopt, 0, "0", {"0|1|Main project|-|-|-|desktop"}},
        // u1's mask 33 holds bits 0 and 5: no work area has those ids.
        {nullptr, "u1", "dk__1", 0, "0", {std::string("-1|0|") + kNoAreas + "|-|-|-|-"}},
        {"13.03", "u1", "dk__1", 0, "0", {std::string("-1|0|") + kNoAreas + "|-|-|-|dk__1"}},
        {"13.03", "u1", "dk__1", 1, "0",
         {"1|1|Main project|-|-||", "1|2|Sub 'B' \\ x|-|-|G1|", "1|4|Sub C|-|-|G1|", "1|3|Sub A|-|-|G2|"}},
        {nullptr, "u1", "dk__1", 1, "0",
         {"1|1|Main project|-|-||-", "1|2|Sub 'B' \\ x|-|-|G1|-", "1|4|Sub C|-|-|G1|-", "1|3|Sub A|-|-|G2|-"}},
    };
    for (const auto& c : cases) {
        // The release setting is dropped before every case, so the nullptr cases run with no
        // setting at all.
        admin("delete from dbo.settings where property = 'RELEASE_NUMBER'");
        if (c.release)
            admin(std::string("insert into dbo.settings values ('PROJECT', 'RELEASE_NUMBER', '") + c.release + "')");
        Connection conn = as(c.role);
        // The mode goes as text cast to int4, and a nullopt app is sent as SQL null.
        EXPECT_EQ(scalar(conn.get(), "select xp_logincomplex($1, $2::int4)", {c.app, std::to_string(c.mode)}), c.result)
            << c.role << " " << c.app.value_or("NULL");
        EXPECT_EQ(answers(conn.get()), c.answer) << c.role << " " << c.app.value_or("NULL");
    }
}

// The titles go into the caller's table as text of the database, whatever
// its encoding: in Russian where it has Cyrillic letters, in English where
// it has none, and an application name of its own letters beside them.
TEST_F(LoginSql, TitlesAreTextOfTheDatabase)
{
    // Each encoding is tested on a database of its own.
    const struct {
        const char* encoding;
        std::string app; // of a family the checks do not know
        bool russian;
    } databases[] = {
        {"WIN1251", "zz_ж__1", true},
        {"EUC_JP", "zz_ж__1", true},
        {"LATIN1", "zz_é__1", false},
    };
    for (const auto& d : databases) {
        PgCluster& cluster = PgCluster::instance();
        Connection c = cluster.connect("unreg", false, cluster.databaseIn(d.encoding));
        // A UTF-8 client encoding lets the expected UTF-8 strings compare whatever the database's
        // encoding is.
        exec(c.get(), "set client_encoding = 'UTF8'");
        exec(c.get(), "create temp table logincomplex(ret_code int4, id int4, title text, work_mask numeric, "
                      "work_mask2 numeric, group_name text, appname text)");
        const std::string unregistered =
            d.russian ? "Пользователь не зарегистрирован в комплексе." : "The user is not registered in the complex.";
        const std::string badApp = d.russian ? "Неверный AppName: " : "Invalid AppName: ";
        const std::string notInPool =
            d.russian ? "Пользователь не найден в пуле соединений." : "The user is not found in the connection pool.";
        // The calls must raise no error, so their answers are read below in this order:
        // registration (code 9), the unknown family, the login check, then logout.
        EXPECT_EQ(run(c.get(), "select xp_logindbconnect('client', 0, 'cl_app__1', null::text, '')").error, "")
            << d.encoding;
        EXPECT_EQ(run(c.get(), "select xp_logindbconnect('client', 0, $1, null::text, '')", {d.app}).error, "")
            << d.encoding;
        EXPECT_EQ(scalar(c.get(), "select xp_logincomplex('dk__1', 0)"), "0") << d.encoding;
        EXPECT_EQ(scalar(c.get(), "select xp_logindbdisconnect()"), "0") << d.encoding;
        EXPECT_EQ(answers(c.get()), (Rows{"-1|9|" + unregistered + "|0|0|-|-", "-1|0|" + badApp + d.app + "|0|0|-|-",
                                          "-1|0|" + unregistered + "|-|-|-|-", "0|0|" + notInPool + "|-|-|-|-"}))
            << d.encoding;
    }
}

// u2's mask becomes 12, and with the release set the app name is echoed. A null mode is accepted
// and lists the areas: id 2 (group G1) before id 3 (group G2).
TEST_F(LoginSql, LoginChecksOfSeveralAreasByGroupThenId)
{
    admin("update dbo.s_users set work_id = 12 where uid = 2"); // bits 2 and 3
    admin("insert into dbo.settings values ('PROJECT', 'RELEASE_NUMBER', '13.03')");
    Connection u2 = as("u2");
    EXPECT_EQ(scalar(u2.get(), "select xp_logincomplex('dk__12', null)"), "0");
    EXPECT_EQ(answers(u2.get()), (Rows{"1|2|Sub 'B' \\ x|-|-|G1|dk__12", "1|3|Sub A|-|-|G2|dk__12"}));
    // A wrong arity reports the two expected arguments.
    EXPECT_EQ(run(u2.get(), "select xp_logincomplex_wrong_arity('dk')").error, "Error: function expects 2 arguments");
}

} // namespace
