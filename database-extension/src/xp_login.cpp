// Connection bookkeeping at login and logout, and the login checks. Verdicts
// are rows inserted into the caller's temporary table logincomplex.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/ExtensionConfig.h"
#include "settings/app_kinds.h"
#include "files/dump_file.h"
#include "text/database_text.h"
#include "text/number_text.h"
#include "postgresUtils.h"
#include "text/sql_quote.h"
#include "frame/spi_read.h"

namespace {

using app_kinds::Family;

// Fixed beginning of every answer row.
const std::string kAnswerBegin = "insert into logincomplex (ret_code, id, title";

// A fixed title of the answers: Russian, and English for a database whose
// encoding lacks Cyrillic letters.
struct Title {
    // Both members are plain literals, and title() picks one of them on each call, so every
    // constant below carries no state and is shared by all calls.
    const char* russian;
    const char* english;
};

// Written by loginDbConnect when no work-area bit is granted, and by loginComplex when its list
// keeps no area.
const Title kNoAreasTitle{
    "Нет доступных комплексов\\подкомплексов для работы. Обратитесь к Администратору программного комплекса.",
    "No complexes\\subcomplexes are available for work. Contact the administrator of the software complex."};
// Written with id 9 by loginDbConnect for a user that kUserKnown does not find; loginComplex
// writes it and still returns 0.
const Title kUnregisteredTitle{"Пользователь не зарегистрирован в комплексе.",
                               "The user is not registered in the complex."};
// Written with id 11 when a confirmation finds no session and the caller is not DBO, and by logout
// when the login has no row.
const Title kNotInPoolTitle{"Пользователь не найден в пуле соединений.",
                            "The user is not found in the connection pool."};
// The answer of a confirmation that finds a session, or of one made by DBO; the call then returns
// 0.
const Title kConfirmedTitle{"Пользователь идентифицирован в пуле соединений. Доступ разрешен.",
                            "The user is identified in the connection pool. Access is granted."};
// Written with id 8 when another row of the same login survives the deletion of this client's
// rows.
const Title kWorksElsewhereTitle{"Пользователь с таким именем уже работает.",
                                 "A user of this name is already working."};
// The lowered AppName is appended after this text, so the answer shows the name that was refused.
const Title kBadAppNameTitle{"Неверный AppName: ", "Invalid AppName: "};
// Written with result -1 when an application of the Classic family reaches a granted bit after the
// user check.
const Title kClassicTitle{"невозможная ситуация: попали в default 2- быть такого не должно",
                          "impossible situation: default 2 reached - this must not happen"};
// The final answer of loginDbConnect when at least one bit was granted, with the granted mask as
// work_mask.
const Title kRegisteredTitle{"Пользователь успешно занесен в пул соединений.",
                             "The user was added to the connection pool."};
// Written by logout after it deletes every row of the login, which happens only when MultiLogin is
// not "1".
const Title kRemovedTitle{"Пользователь удален из пула соединений.", "The user was removed from the connection pool."};
// Only for a caller named DBO (compared upper-cased) who has no s_users row; loginComplex then
// returns -1.
const Title kUnregisteredAdministratorTitle{
    "Вход системного администратора, не являющегося зарегистрированным пользователем в комплексе.",
    "Login of a system administrator who is not a registered user of the complex."};
// Written with result -1 when bit 1 of the user's STATE is set.
const Title kBlockedTitle{"Пользователь заблокирован для работы в комплексе",
                          "The user is blocked from working in the complex"};

// The title as database text: the rows are the database's, in its encoding.
std::string title(const Title& t)
{
    return databaseTextOr(t.russian, t.english);
}

// The tail must close the column list and supply the values: answer(") values (0, 0, 'x') ") runs
// "insert into logincomplex (ret_code, id, title) values (0, 0, 'x') ".
void answer(const std::string& tail) { executeStatementOnDB(kAnswerBegin + tail); }

std::string lowered(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values, which would be undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string textOrEmpty(FunctionCallInfo fcinfo, int index)
{
    // A NULL argument reads as the empty string, as it does for the host address of
    // xp_logindbconnect.
    return argIsNull(fcinfo, index) ? std::string() : argText(fcinfo, index);
}

// The value starts at `start`, so `start` is what comes back whenever getIntFromDB writes nothing
// through the pointer.
int readInt(const char* sql, int start = 0)
{
    int value = start;
    getIntFromDB(sql, &value);
    return value;
}

// The bound form: $1, $2 and so on take params in order, and the result starts at 0.
int readInt(const std::string& sql, const SqlParams& params)
{
    int value = 0;
    getIntFromDB(sql, params, &value);
    return value;
}

// Gives true when dbo.col_type reports a type for the column of sys_connections; callers pass only
// the fixed names hostip and login_date.
bool columnPresent(const char* column)
{
    return readInt((std::string("select case when dbo.col_type('sys_connections', '") + column +
                    "') is null then 0 else 1 end")
                       .c_str()) == 1;
}

// ---- xp_logindbconnect ----------------------------------------------------

struct LoginRequest {
    // Lowered in loginDbConnect before it is compared or stored.
    std::string clientId;
    // Lowered too; the text after its first "__" is the requested work-area mask.
    std::string appName;
    // Not read from the arguments: loginDbConnect overwrites it with the client address.
    std::string hostName;
    // Argument 5; when it is non-empty the host name gets a family suffix, and it is stored only
    // if the HOSTIP column exists.
    std::string hostIp;
    // True only for a non-NULL, non-zero argument 2.
    bool confirm = false;
    // True when the config key MultiLogin is "1".
    bool multiLogin = false;
};

// Yields 1 for any caller named DBO, whether or not s_users holds a row for them.
const char* const kUserKnown = "select case when count(*) > 0 then 1 else 0 end from dbo.s_users where uid = "
                               "dbo.user_id() or upper(dbo.user_name())='DBO'";
const char* const kIsAdministrator = "select case when upper(dbo.user_name())='DBO' then 1 else 0 end";

// HOSTIP is added to the column list and to the values together, so both lists have the same
// length; LOGIN comes from dbo.user_name() on the server, and workArea 3 stores WORK_ID 3.
std::string insertStatement(const LoginRequest& r, int workArea, bool withHostIp)
{
    std::string sql = "insert into dbo.SYS_CONNECTIONS(LOGIN, CLIENT_ID, APPNAME, WORK_ID, HOSTNAME";
    if (withHostIp)
        sql += ", HOSTIP ";
    sql += ") values ( dbo.user_name(), " + SqlQuoteLiteral(r.clientId) + ", " + SqlQuoteLiteral(r.appName) + ", " +
           intToString(workArea) + ", " + SqlQuoteLiteral(r.hostName);
    if (withHostIp)
        sql += ", " + SqlQuoteLiteral(r.hostIp);
    return sql + " ) ";
}

// The session check of the first work area handled: an answer and the
// call's result when it decides the call, nothing when registration goes on.
std::optional<int> checkSession(const LoginRequest& r, bool administrator, bool hasLoginDate)
{
    // Counts this login's rows for the same client and application, comparing both
    // case-insensitively.
    const int sessions =
        readInt("select count(*)::int from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name() and "
                "lower(CLIENT_ID) = lower($1) and lower(APPNAME) = lower($2) ",
                {r.clientId, r.appName});
    // A confirmation decides the call either way: 0 with the confirmed answer, or -1 with id 11.
    if (r.confirm) {
        if (sessions > 0 || administrator) {
            // login_date is refreshed only when the column exists, which the caller checked once.
            if (hasLoginDate)
                executeStatementOnDB("update dbo.sys_connections set login_date = now() where lower(login) = "
                                     "dbo.user_name() and lower(client_id) = lower($1) and lower(appname) = lower($2)",
                                     {r.clientId, r.appName});
            answer(", work_mask) values (0, 0, " + SqlQuoteLiteral(title(kConfirmedTitle)) + ", 0)");
            return 0;
        }
        answer(", work_mask) values (-1, 11, " + SqlQuoteLiteral(title(kNotInPoolTitle)) + ", 0)");
        return -1;
    }
    // DBO without confirmation skips both the deletion and the count, so its registration goes on.
    if (administrator)
        return std::nullopt;
    // This client's earlier rows go first, so a reconnect from the same client is not counted as a
    // second session.
    executeStatementOnDB(
        "delete from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name() and lower(CLIENT_ID) = lower($1) ",
        {r.clientId});
    std::string countUser = "select count(*)::int from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name()";
    SqlParams params;
    if (r.multiLogin) {
        countUser += " and lower(CLIENT_ID) = lower($1) ";
        params.push_back(r.clientId);
    }
    // A non-zero count refuses the call with id 8 and result -1.
    if (readInt(countUser, params) != 0) {
        answer(", work_mask) values (-1, 8, " + SqlQuoteLiteral(title(kWorksElsewhereTitle)) + ", 0)");
        return -1;
    }
    return std::nullopt;
}

// Registers the session for each bit that the AppName suffix requests and s_users.work_id allows,
// then writes one final verdict row; an earlier answer ends the call.
int loginDbConnect(LoginRequest r)
{
    // The client address from inet_client_addr replaces whatever host name was passed.
    r.hostName = getStringFromDB_new("select  inet_client_addr()");
    r.appName = lowered(r.appName);
    const size_t separator = r.appName.find("__");
    // An AppName ending in "__6" requests 6, that is bits 1 and 2; a name without "__" requests 0.
    const unsigned long requested = separator == std::string::npos ? 0 : stringToUint64(r.appName.substr(separator + 2));
    // Service applications are answered at once with result 0 and the requested mask, before any
    // user check.
    if (app_kinds::isService(r.appName)) {
        answer(", work_mask) values (0, 0, '', " + uint64ToString(requested) + ")");
        return 0;
    }
    r.clientId = lowered(r.clientId);
    if (!r.hostIp.empty())
        r.hostName += " (" + std::string(app_kinds::hostSuffixFamily(r.appName)) + ")";
    // The setting is in seconds, defaulting to 900 when unset; it is spliced below into an
    // interval.
    const int timeout = readInt("select coalesce(dbo.get_val_int('PROJECT', 'TIMEOUT_CONNECTION', null), 900)");
    // Here the row carries ret_code -1 with the AppName as its title, while the function itself
    // returns 0.
    if (separator == std::string::npos) {
        answer(", work_mask) values (-1, 0, " + SqlQuoteLiteral(r.appName) + ", 0)");
        return 0;
    }
    // A NULL work_id also becomes -1 through coalesce; cast to unsigned long, -1 has every bit
    // set, so the requested mask then passes whole.
    long allowed = -1;
    getInt64FromDB("select coalesce(work_id, -1) from dbo.s_users where uid = dbo.user_id() and type = 'S'", &allowed);
    const bool hasHostIp = columnPresent("hostip");
    // On confirmation, this client's rows for areas no longer requested are deleted: with 6
    // requested, work_id 0 gives 1 & 6 = 0 and goes, while work_id 1 gives 2 & 6 = 2 and stays.
    if (r.confirm)
        executeStatementOnDB("delete from dbo.sys_connections where lower(client_id) = lower($1) and lower(login) = "
                             "dbo.user_name() and (( 2^work_id)::bigint &  " +
                                 uint64ToString(requested) + "::bigint )::bigint  = 0",
                             {r.clientId});
    // Requested 6 with allowed 4 leaves 4, so only bit 2 is handled.
    const unsigned long effective = requested & static_cast<unsigned long>(allowed);
    const bool hasLoginDate = columnPresent("login_date");
    // Outside confirmation, rows of every login older than the time-out are removed; a time-out of
    // 0 or less, or a table without login_date, skips this.
    if (!r.confirm && timeout > 0 && hasLoginDate)
        executeStatementOnDB("delete from dbo.sys_connections sc where sc.login_date < (now() - interval '" +
                             intToString(timeout) + " s')");
    // The third argument false makes the setting last for the session rather than the transaction.
    executeStatementOnDB("select set_config('application_name', $1, false )", {r.appName});
    const bool known = readInt(kUserKnown) == 1;
    const bool administrator = readInt(kIsAdministrator) == 1;

    unsigned long granted = 0;
    bool firstArea = true;
    // Bits 0 to 62 are handled; bit 63 of the mask is never looked at.
    for (int n = 0; n <= 62; ++n) {
        if (((effective >> n) & 1UL) == 0)
            continue;
        // The family depends only on the AppName, so the three checks below end the call at the
        // first set bit or pass for all of them.
        const Family family = app_kinds::familyOf(r.appName);
        if (family != Family::Classic && family != Family::Web && family != Family::Desktop) {
            answer(", work_mask, work_mask2) values (-1, 0, " + SqlQuoteLiteral(title(kBadAppNameTitle) + r.appName) +
                   ", 0, 0 )");
            return -1;
        }
        if (!known) {
            answer(family == Family::Classic
                       ? ", work_mask, work_mask2) values ( -1, 9, " + SqlQuoteLiteral(title(kUnregisteredTitle)) +
                             ", 0, 0) "
                       : ", work_mask) values (-1, 9, " + SqlQuoteLiteral(title(kUnregisteredTitle)) + ", 0) ");
            return -1;
        }
        if (family == Family::Classic) {
            answer(", work_mask) values (-1, 0, " + SqlQuoteLiteral(title(kClassicTitle)) + ", 0)");
            return -1;
        }
        // The session check runs once, at the first granted bit, and may end the call there.
        if (firstArea) {
            firstArea = false;
            if (std::optional<int> decided = checkSession(r, administrator, hasLoginDate))
                return *decided;
        }
        // DBO gets no row, but its bits are still granted.
        if (!administrator) {
            // Replacing this client's row for area n leaves at most one row per client and area
            // after a repeated login.
            executeStatementOnDB("delete from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name() and WORK_ID = " +
                                     intToString(n) + " and lower(CLIENT_ID) = lower($1) ",
                                 {r.clientId});
            const std::string insert = insertStatement(r, n, hasHostIp);
            // A failed insert is only dumped to the file, and the bit still counts as granted.
            if (executeStatementOnDB(insert) <= 0)
                dumpToFile("error: ret <= 0 " + insert);
        }
        granted |= 1UL << n;
    }
    // The same code goes into ret_code and id: granted 4 gives (0, 0, title, 4), and an empty mask
    // gives (-1, -1, no-areas title, 0).
    const int code = granted != 0 ? 0 : -1;
    const std::string text = title(granted != 0 ? kRegisteredTitle : kNoAreasTitle);
    answer(", work_mask ) values ( " + intToString(code) + ", " + intToString(code) + ", " + SqlQuoteLiteral(text) +
           " ," + uint64ToString(granted) + ")");
    return code;
}

// ---- xp_logindbdisconnect -------------------------------------------------

int loginDbDisconnect()
{
    // With MultiLogin "1" the rows are kept, and a login that still has rows gets no answer row at
    // all.
    const bool multiLogin = extensionConfig.ReadConfigParam("MultiLogin") == "1";
    // Clears the application name that login set for the session.
    executeStatementOnDB("select set_config('application_name', '', false )");
    const int rows = readInt("select count(*)::int from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name()");
    // A login without rows is answered with result 0, not an error.
    if (rows == 0) {
        answer(") values (0, 0, " + SqlQuoteLiteral(title(kNotInPoolTitle)) + ") ");
    } else if (!multiLogin) {
        executeStatementOnDB("delete from dbo.SYS_CONNECTIONS where lower(LOGIN) = dbo.user_name()");
        answer(") values (0, 0, " + SqlQuoteLiteral(title(kRemovedTitle)) + ") ");
    }
    return 0;
}

// ---- xp_logincomplex ------------------------------------------------------

// One work area of the application. The sub-projects are the objects linked
// as properties (type 1) of the catalogue object 'UNDPROJ_CATALOG', joined
// by object_property.object.
const char* const kWorkAreaList =
    "select dbo.obj_id('PROJECT') as object, 'PROJECT' as code, dbo.get_val_int('PROJECT','WORK_PLACE_ID', null) "
    "as id,  dbo.get_val('PROJECT','TITLE', null) as title, '' as group_name\n"
    "union all\n"
    "select so.link, so.code, dbo.get_val_int(so.code, 'ID', null), dbo.get_val(so.code, 'TITLE', null), "
    "dbo.get_val(so.code, 'GROUP_NAME', null)\n"
    "\tfrom dbo.s_objects so\n"
    "\tjoin dbo.object_property op on op.property = so.link and op.type = 1\n"
    "\tjoin dbo.s_objects so1 on so1.link = op.object and so1.code = 'UNDPROJ_CATALOG'\n"
    "\twhere dbo.get_val_int(so.code, 'ID', null) is distinct from dbo.get_val_int('PROJECT','WORK_PLACE_ID', null)\n"
    "order by 5, 3";

// One row of kWorkAreaList; appname is not read from it but filled in by loginComplex.
struct complex {
    std::string title;
    std::string group_name;
    std::string code;
    int32_t object = 0;
    // The area's ID, which also names the bit of the user's mask that admits it.
    int32_t id = 0;
    std::string appname;
};

// The kept work areas, or nothing when the list cannot be prepared.
std::optional<std::vector<complex>> readWorkAreas(bool listAll, unsigned long mask)
{
    std::vector<complex> areas;
    SPI_handler connection;
    const bool prepared = readThroughCursor(kWorkAreaList, [&](SPITupleTable* table) {
        complex c;
        // Columns 1 to 5 follow the select list: object, code, id, title, group_name; a NULL reads
        // as 0 or as empty text.
        c.object = DatumGetInt32(binaryAt(table, 0, 1).value_or(0));
        c.code = textAt(table, 0, 2).value_or(std::string());
        c.id = DatumGetInt32(binaryAt(table, 0, 3).value_or(0));
        c.title = textAt(table, 0, 4).value_or(std::string());
        c.group_name = textAt(table, 0, 5).value_or(std::string());
        // Without listAll, an area is kept when bit (id & 63) of the mask is set: id 2 with mask 6
        // is kept, id 0 is not, and the & 63 keeps the shift within 0 to 63.
        if (listAll || ((mask >> (c.id & 63)) & 1UL))
            areas.push_back(std::move(c));
    });
    // When the list cannot be prepared, the caller returns -1 without writing an answer row.
    if (!prepared) {
        dumpToFile(std::string("xp_logincomplex: error executing SPI_prepare"));
        const char digit = static_cast<char>('0' + 9 + SPI_result);
        dumpToFile(&digit, 1);
        return std::nullopt;
    }
    return areas;
}

int loginComplex(const std::string& appName, int listMode)
{
    // A text comparison: "13.10" passes, "12.99" does not, and an unset release ("000.00") does
    // not either.
    const bool withAppName =
        getStringFromDB_new("select coalesce(dbo.get_val('PROJECT', 'RELEASE_NUMBER', null), '000.00')") >= "13.03";
    // The appname column and its value are added only together, and only for releases that have
    // the column.
    const std::string appColumn = withAppName ? ", appname" : "";
    const std::string appValue = withAppName ? ", " + SqlQuoteLiteral(appName) : "";
    auto refuse = [&](const Title& refusal) {
        answer(appColumn + ") values (-1, 0, " + SqlQuoteLiteral(title(refusal)) + appValue + ")");
    };

    // readInt takes the first column, the count; a user without an s_users row is refused with -1
    // if named DBO and with 0 otherwise.
    if (readInt("select count(*)::int, dbo.user_name() from dbo.s_users where \"uid\" = dbo.user_id()") == 0) {
        std::string name = getStringFromDB_new("select dbo.user_name()");
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        if (name == "DBO") {
            refuse(kUnregisteredAdministratorTitle);
            return -1;
        }
        refuse(kUnregisteredTitle);
        return 0;
    }
    // coalesce makes a NULL STATE read as not blocked.
    if (readInt("select coalesce(CASE WHEN (STATE & 1) > 0 THEN 1 ELSE 0 END, 0) FROM dbo.S_USERS S WHERE S.uid = "
                "dbo.user_id()") != 0) {
        refuse(kBlockedTitle);
        return -1;
    }
    long mask = 0;
    // Zero stays when nothing is written through the pointer; in list mode 0 an empty mask keeps
    // no area.
    getInt64FromDB("select WORK_ID from dbo.S_USERS where TYPE = 'S' and uid = dbo.user_id()", &mask);

    std::optional<std::vector<complex>> areas = readWorkAreas(listMode != 0, static_cast<unsigned long>(mask));
    if (!areas)
        return -1;
    // List mode 0 stamps the given AppName on each area; any other mode leaves it empty.
    for (complex& c : *areas)
        c.appname = listMode == 0 ? appName : std::string();

    auto appOf = [&](const complex& c) { return withAppName ? ", " + SqlQuoteLiteral(c.appname) : std::string(); };
    // No area gives -1 with the no-areas title; one area gives 0 with its id and title; several
    // give one row each with result 1 and their group name.
    if (areas->empty()) {
        answer(appColumn + ") values (-1, 0, " + SqlQuoteLiteral(title(kNoAreasTitle)) + appValue + " )");
    } else if (areas->size() == 1) {
        const complex& c = areas->front();
        answer(appColumn + ") values (0, " + intToString(c.id) + ", " + SqlQuoteLiteral(c.title) + appOf(c) + " )");
    } else {
        for (const complex& c : *areas)
            answer(", group_name" + appColumn + ") values (1, " + intToString(c.id) + ", " + SqlQuoteLiteral(c.title) +
                   ", " + SqlQuoteLiteral(c.group_name) + appOf(c) + " )");
    }
    return 0;
}

} // namespace

extern "C" {

PG_FUNCTION_INFO_V1(xp_logindbconnect);
PG_FUNCTION_INFO_V1(xp_logindbdisconnect);
PG_FUNCTION_INFO_V1(xp_logincomplex);

// (ClientId, confirmation flag, AppName, not read, host address) -> 0 or -1
Datum xp_logindbconnect(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(5);
    const char* function = __func__;
    return runSqlFunction([&] {
        if (argIsNull(fcinfo, 0))
            throw SqlFunctionError("Invalid null value of argument ClientId", __FILE__, __LINE__, function);
        if (argIsNull(fcinfo, 2))
            throw SqlFunctionError("Invalid null value of argument AppName", __FILE__, __LINE__, function);
        LoginRequest request;
        request.clientId = argText(fcinfo, 0);
        // A NULL confirmation flag reads as false; argument 4 is never read.
        request.confirm = !argIsNull(fcinfo, 1) && argInt(fcinfo, 1) != 0;
        request.appName = argText(fcinfo, 2);
        request.hostIp = textOrEmpty(fcinfo, 4);
        request.multiLogin = extensionConfig.ReadConfigParam("MultiLogin") == "1";
        return Int32GetDatum(loginDbConnect(std::move(request)));
    });
}

// Takes no arguments to check; the whole work is done by loginDbDisconnect.
Datum xp_logindbdisconnect(PG_FUNCTION_ARGS)
{
    (void)fcinfo;
    return runSqlFunction([] { return Int32GetDatum(loginDbDisconnect()); });
}

// (AppName, list mode) -> 0 or -1
Datum xp_logincomplex(PG_FUNCTION_ARGS)
{
    QARN_CHECK_ARG_COUNT(2);
    return runSqlFunction([&] {
        const std::string appName =
            argIsNull(fcinfo, 0) ? std::string(app_kinds::kDesktopFamilyName) : argText(fcinfo, 0);
        // A NULL list mode is 0, so only the areas in the user's mask are listed.
        const int listMode = argIsNull(fcinfo, 1) ? 0 : argInt(fcinfo, 1);
        return Int32GetDatum(loginComplex(appName, listMode));
    });
}

} // extern "C"
