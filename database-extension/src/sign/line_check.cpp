/*
 * Checks every signature of one RID through a line-based socket dialogue with a certificate
 * server. For each row, LineCheck connects, reads and checks the greeting version, and sends the
 * text, the signature and the option commands. It then asks for the result with CHECK or ADD TS
 * and says QUIT; each reply that is checked must begin with "OK:". Statements gather in a queue
 * and run after all rows, and only the html value is written at once. The first failing step,
 * thrown as StepFailed, ends the loop and writes its text into ERROR of every row of the RID.
 */
#include "sign/line_check.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <set>
#include <vector>

#include "settings/ExtensionConfig.h"
#include "text/cross_time.h"
#include "files/dump_file.h"
#include "text/database_text.h"
#include "text/encoding.h"
#include "postgresUtils.h"
#include "sign/line_protocol.h"
#include "sign/sign_rows.h"
#include "sign/sign_tables.h"
#include "sign/sign_trace.h"
#include "sign/statement_queue.h"
#include "text/sql_quote.h"
#include "frame/database_text_sql.h"
#include "frame/pg_frame.h"
#include "frame/subtransaction.h"

// Read by xp_checkdigt01_inner_helper to dump each sent command; checkSignature sets it from
// kDebugMode for each row.
bool DEBUG_MODE = false;

namespace {

// Written into QARNwVersion of each row whose dialogue reached QUIT.
constexpr const char* kModuleVersion = "1.02";
constexpr int kDefaultTimeoutSeconds = 60;
const char* const kOrganisationQuery = "select coalesce(dbo.get_val('NASTR_EDS_ORGANIZATION_PROP','CHAR_VALUE',0),'')";
const char* const kOwnerQuery = "select coalesce(dbo.get_val('NASTR_EDS_OWNERNAME','CHAR_VALUE',0),'')";

// Bits of the caller's flags. kB64, kCrl and kFind pick the ON or OFF form of their command, kMd5
// adds MD5ON, and kParameters sends the parameter lines. kNoCheck skips CHECK, kTimeStamp together
// with kNoCheck sends ADD TS, and kDebugMode sets DEBUG_MODE.
enum Flag {
    kB64 = 0x1,
    kCrl = 0x2,
    kFind = 0x4,
    kMd5 = 0x8,
    kParameters = 0x10,
    kNoCheck = 0x20,
    kTimeStamp = 0x40,
    kDebugMode = 0x4000,
};

// Seconds a step may take: the lookup and connect, a send, a whole reply.
int certServerTimeout()
{
    // An empty value, trailing characters or a non-positive number give 60 s: "90" gives 90, but
    // "90s" and "0" give 60. Large values are capped at INT_MAX / 1000, which is 2147483 s.
    const std::string value = extensionConfig.ReadConfigParam("CertServerTimeout");
    char* end = nullptr;
    const long seconds = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || seconds <= 0)
        return kDefaultTimeoutSeconds;
    // Waits are counted in int milliseconds.
    return static_cast<int>(std::min(seconds, static_cast<long>(INT_MAX / 1000)));
}

bool startsWithOk(const std::string& reply)
{
    // A reply shorter than three characters, such as "OK", compares unequal and fails.
    return reply.compare(0, 3, "OK:") == 0;
}

// Why a reply whose text the database cannot hold is refused.
const char* const kNotDatabaseText = "text the database cannot store";

// A peer's Windows-1251 reply as database text; nullopt when the database
// cannot hold it.
std::optional<std::string> fromPeer(std::string_view reply)
{
    // The peer's reply bytes are read as Windows-1251.
    return databaseText(reply, OutsideEncoding::Windows1251);
}

// The error of a refused version (the greeting as database text) as
// database text.
std::string versionRefusal(VersionCheck check, const std::string& greeting)
{
    // The greeting goes back to UTF-8 for versionErrorText. The form built with the extra true
    // argument is used when the database cannot hold the first one.
    const std::string utf8 = utf8FromDatabase(greeting);
    return databaseTextOr(versionErrorText(check, utf8), versionErrorText(check, utf8, true));
}

// A reply as database text, or "" when it is none: for traces and texts
// that only show it.
std::string shown(const std::string& reply)
{
    // Keeps bytes the database cannot hold out of trace rows and error texts.
    return fromPeer(reply).value_or(std::string());
}

// The columns of the result table a CHECK line may write: those of a text
// type but the row's keys.
std::set<std::string> writableColumns()
{
    std::set<std::string> columns;
    // If the subtransaction fails, the set keeps whatever was inserted before the failure,
    // possibly nothing, and no error is recorded.
    runInSubTransaction([&] {
        for (const PeerColumn& column : peerWritableColumns("sys_sign", {"rid", "id"}))
            columns.insert(column.name);
    });
    return columns;
}

// A step that failed: its text goes into ERROR of every row of the RID.
struct StepFailed {
    std::string text;
    bool dumped = false; // its statement goes to the dump file in mode 2
};

// A CHECK reply and what it writes.
struct CheckResult {
    std::string text;
    ResultPlan plan;
};

// One dialogue command: trace label, command text and the two error texts.
struct Command {
    std::string label;
    std::string text;
    const char* sendError;
    const char* replyError;
};

class LineCheck {
public:
    // trace is built from this->rid, the member, because the parameter rid is empty after its
    // move; trace is declared after rid, so rid is ready by then.
    LineCheck(std::string rid, std::string server, std::string timeValue, int flags, std::string parameters,
              int debugMode, std::string requiredVersion)
        : rid(std::move(rid)), server(std::move(server)), timeValue(std::move(timeValue)), flags(flags),
          parameters(std::move(parameters)), requiredVersion(std::move(requiredVersion)),
          trace(debugMode, this->rid, runUnreported)
    {
    }

    int run()
    {
        // The timeout and both keys are read once per call, before any row is checked.
        timeoutSeconds = certServerTimeout();
        organisationKey = readSetting(kOrganisationQuery);
        ownerKey = readSetting(kOwnerQuery);
        const std::vector<SignatureRow> rows =
            getSignaturesFromDB("select text, signature, id, siglink from dbo.SYS_SIGN where RID = '" + rid + "'");
        for (const SignatureRow& row : rows) {
            try {
                // A StepFailed ends the loop, so later rows are not checked. Statements queued for
                // earlier rows still run, followed by the error update for the whole RID.
                checkSignature(row);
            } catch (const StepFailed& failed) {
                queue.push_back("UPDATE dbo.SYS_SIGN SET error = " + SqlQuoteLiteral(failed.text) + " WHERE rid = '" +
                                rid + "'");
                if (failed.dumped)
                    trace.dump(queue.back());
                break;
            }
        }
        // Queued statements run even after a failure. Their failures and those from readSetting
        // are raised together at the end.
        runStatements(queue, failures);
        raiseFailures(failures);
        return 0;
    }

private:
    std::string readSetting(const char* query)
    {
        // getStringFromDB returns a new[] buffer that is freed here. A null result or a failed
        // subtransaction records the query as a failure and gives "".
        char* value = nullptr;
        if (!runInSubTransaction([&] { value = getStringFromDB(query); }) || value == nullptr) {
            failures.push_back(query);
            return {};
        }
        std::string text(value);
        delete[] value;
        return text;
    }

    void note(const std::string& label, const std::string& start)
    {
        trace.note(static_cast<int>(id), label + start + "  end time: " + CrossTime::GetCurTime());
    }

    // Sends the command and reads its reply; the reply must begin "OK:".
    std::string exchange(Sock& sock, const Command& command)
    {
        // A failed send throws sendError, and a reply not beginning with "OK:" throws replyError.
        // The timing note is written before the reply is checked.
        const std::string start = CrossTime::GetCurTime();
        if (xp_checkdigt01_inner_helper(sock, command.text))
            throw StepFailed{command.sendError};
        const std::string reply = sock.GetStringFromServer();
        note(command.label, start);
        if (!startsWithOk(reply))
            throw StepFailed{command.replyError};
        return reply;
    }

    void sendParameterLines(Sock& sock)
    {
        // Each line from parameterLines must be answered with "OK:" before the next is sent, and
        // both directions are traced.
        for (const std::string& line : parameterLines(parameters)) {
            const std::string start = CrossTime::GetCurTime();
            trace.note(static_cast<int>(id), "ToServ:" + line + "-time: " + start);
            if (xp_checkdigt01_inner_helper(sock, line))
                throw StepFailed{"Server error. Param send"};
            const std::string reply = sock.GetStringFromServer();
            trace.note(static_cast<int>(id), "FromServ:" + shown(reply) + "- time: " + CrossTime::GetCurTime());
            note("Param - start time: ", start);
            if (!startsWithOk(reply))
                throw StepFailed{"Error set param"};
        }
    }

    void dumpCommand(const std::string& command, const char* form)
    {
        trace.dump("before err = client_socket->PutStringToServer(ToServ);");
        trace.dump(std::string(form) + command + ";");
    }

    // The CHECK path's result and what it writes, nullopt on the time-stamp
    // path.
    std::optional<CheckResult> askResult(Sock& sock)
    {
        // There are three paths. Without kNoCheck, the CHECK reply is planned. With kNoCheck
        // alone, an empty result is planned. With kNoCheck and kTimeStamp, the ADD TS reply is
        // only traced and nullopt is returned.
        if (!(flags & kNoCheck)) {
            const std::string start = CrossTime::GetCurTime();
            dumpCommand("CHECK\r\n", "ToServ=");
            if (xp_checkdigt01_inner_helper(sock, "CHECK\r\n"))
                throw StepFailed{"Server error. CHECK not send"};
            trace.dump("after err = client_socket->PutStringToServer(ToServ);");
            trace.dump("before FromServ = client_socket->GetStringFromServer();");
            const std::string result = sock.GetStringFromServer();
            trace.dump("after FromServ = client_socket->GetStringFromServer();");
            trace.dump("FromServ = " + result + ";");
            // No reply line: nothing of this check may pass for its result.
            if (sock.TimedOut())
                throw StepFailed{"Error get result (time-out)"};
            if (sock.Closed())
                throw StepFailed{"Error get result (connection closed)"};
            if (sock.TooLong())
                throw StepFailed{"Error get result (reply too long)"};
            note("CHECK - start time: ", start);
            return plannedResult(result);
        }
        if (!(flags & kTimeStamp))
            return plannedResult(std::string());
        const std::string start = CrossTime::GetCurTime();
        if (xp_checkdigt01_inner_helper(sock, "ADD TS\r\n"))
            throw StepFailed{"Server error. ADD TS not send"};
        const std::string reply = sock.GetStringFromServer();
        const size_t lineEnd = reply.find("\r\n");
        // The reply must begin "OK:", hold a CRLF and end with '.', and the stamp is what lies
        // between the first CRLF and that dot. For example, "OK:\r\nabc." has lineEnd 3, so
        // substr(5, 9 - 1 - 5) gives "abc".
        if (!startsWithOk(reply) || lineEnd == std::string::npos || reply.back() != '.')
            throw StepFailed{"Error get result (" + shown(reply) + ") not send"};
        const std::string stamp =
            "<Result>\r\n" + reply.substr(lineEnd + 2, reply.size() - 1 - (lineEnd + 2)) + "\r\n</Result>\r\n";
        note("get result (" + shown(reply) + ") - start time: ", start);
        trace.note(static_cast<int>(id), "Result:" + shown(stamp) + "- start time: " + iterationStart +
                                             "  end time: " + CrossTime::GetCurTime());
        return std::nullopt;
    }

    void quit(Sock& sock)
    {
        dumpCommand("QUIT\r\n", "ToServ = ");
        // A failed QUIT send is ignored, since the result is already in hand; the QUIT reply is
        // only traced.
        if (xp_checkdigt01_inner_helper(sock, "QUIT\r\n"))
            return;
        trace.note(static_cast<int>(id),
                   "After QUIT- start time: " + iterationStart + "  end time: " + CrossTime::GetCurTime());
        const std::string reply = sock.GetStringFromServer();
        trace.note(static_cast<int>(id), "FromServ:" + shown(reply) + "- start time: " + iterationStart +
                                             "  end time: " + CrossTime::GetCurTime());
    }

    // What the result writes; a reply holding a value that is no database
    // text is refused before anything of it is written.
    CheckResult plannedResult(const std::string& result)
    {
        // The writable columns are read at the first result and reused for later rows.
        if (!resultTexts)
            resultTexts = ResultTexts{fromPeer, writableColumns()};
        // A nullopt plan fails the step before anything of the reply is queued or written.
        std::optional<ResultPlan> plan = planResultLines(result, rid, id, organisationKey, ownerKey, *resultTexts);
        if (!plan)
            throw StepFailed{std::string("Error get result (") + kNotDatabaseText + ")"};
        return {result, std::move(*plan)};
    }

    void writeResult(const CheckResult& result)
    {
        trace.note(static_cast<int>(id), "Result:" + shown(result.text) + "- start time: " + iterationStart +
                                             "  end time: " + CrossTime::GetCurTime());
        const ResultPlan& plan = result.plan;
        // The lines are planned once more for the dump file, one at a time.
        if (trace.dumping())
            planResultLines(result.text, rid, id, organisationKey, ownerKey, *resultTexts,
                            [this](const std::string& line) { trace.dump(line); });
        // The html value is written at once, in its own subtransaction and as a bound parameter.
        // It therefore lands before the queued statements of this and earlier rows, which run only
        // after the loop.
        if (plan.html) {
            const std::string html = htmlStatement(rid, id);
            trace.note(static_cast<int>(id), "upd:" + html + "- start time: " + iterationStart +
                                                 "  end time: " + CrossTime::GetCurTime());
            // Its outcome is not reported.
            runInSubTransaction([&] { executeStatementOnDB(html, {*plan.html}); });
        }
        queue.insert(queue.end(), plan.statements.begin(), plan.statements.end());
    }

    void checkSignature(const SignatureRow& row)
    {
        id = row.id;
        std::string text = row.text.value_or(std::string());
        std::string signature = row.signature.value_or(std::string());
        // A parameter text holding "UPLOADSERVICE ", trailing space included, switches text and
        // signature to Windows-1251 bytes for the peer.
        if (parameters.find("UPLOADSERVICE ") != std::string::npos) {
            text = convert_utf8_to_windows1251(utf8FromDatabase(text));
            signature = convert_utf8_to_windows1251(utf8FromDatabase(signature));
        }
        // Set for each row before any command is sent, so the helper's dumps follow this call's
        // flags.
        DEBUG_MODE = (flags & kDebugMode) != 0;
        iterationStart = CrossTime::GetCurTime();
        note("init WinSock - start time: ", iterationStart);

        trace.dump("before InitAddress");
        const ServerAddress address = parseServerAddress(server);
        Sock sock(timeoutSeconds);
        std::string start = CrossTime::GetCurTime();
        trace.dump("before client_socket->CreateSocket();");
        trace.dump("after client_socket->CreateSocket();");
        trace.dump("before client_socket->Connect()");
        // Both connect failures are marked dumped, so their error update also goes to the dump
        // file in mode 2.
        switch (sock.Open(address)) {
        case Sock::OpenResult::Unresolved:
            trace.dump("error InitAddress");
            throw StepFailed{"Cannot resolve IP address", true};
        case Sock::OpenResult::Refused: throw StepFailed{"Cannot connect", true};
        case Sock::OpenResult::Connected: break;
        }
        note("Connect - start time: ", start);

        start = CrossTime::GetCurTime();
        const std::string greeting = sock.GetStringFromServer();
        note("Get version - start time: ", start);
        // An empty greeting fails. So does a greeting the database cannot hold, since it is stored
        // in CertServerVersion.
        if (greeting.empty())
            throw StepFailed{"Error get version"};
        const std::optional<std::string> version = fromPeer(greeting);
        if (!version)
            throw StepFailed{std::string("Error get version (") + kNotDatabaseText + ")"};
        // The version is checked only when a required version was given.
        if (!requiredVersion.empty()) {
            const VersionCheck check = checkServerVersion(requiredVersion, greeting);
            if (check != VersionCheck::Accepted)
                throw StepFailed{versionRefusal(check, *version)};
        }

        // Sent in this order, each needing an "OK:" reply: STRS, the dotted text, SIGN and the
        // dotted signature. Then come TIME when a time was given, the B64, CRL and FIND switches,
        // and MD5ON when asked.
        std::vector<Command> commands = {
            {"TEXT(1) - start time: ", "STRS\r\n", "Server error. text not send (1)", "Error set text (1)"},
            {"TEXT(2) - start time: ", dottedBody(text), "Server error. text not send (2)", "Error set text (2)"},
            {"SIGN(1) - start time: ", "SIGN\r\n", "Server error. sign not send (1)", "Error set sign (1)"},
            {"SIGN(2) - start time: ", dottedBody(signature), "Server error. sign not send (2)", "Error set sign (2)"},
        };
        if (!timeValue.empty())
            commands.push_back({"TIME - start time: ", "TIME" + timeValue + "\r\n", "Server error. time not send",
                                "Error set time"});
        commands.push_back({"B64ON/OFF - start time: ", flags & kB64 ? "B64ON\r\n" : "B64OFF\r\n",
                            "Server error. B64ON/OFF send", "Error set B64ON/OFF"});
        commands.push_back({"CRLON/OFF - start time: ", flags & kCrl ? "CRLON\r\n" : "CRLOFF\r\n",
                            "Server error. CRLON/OFF send", "Error set CRLON/OFF"});
        commands.push_back({"FINDON/OFF - start time: ", flags & kFind ? "FINDON\r\n" : "FINDOFF\r\n",
                            "Error set FINDON/OFF", "Error set FINDON/OFF"});
        if (flags & kMd5)
            commands.push_back(
                {"MD5ON/OFF - start time: ", "MD5ON\r\n", "Server error. MD5ON/OFF send", "Error set MD5ON/OFF"});
        for (const Command& command : commands)
            exchange(sock, command);
        if (flags & kParameters)
            sendParameterLines(sock);

        // The result is asked before QUIT and the version rows are queued after it, so a failed
        // result step leaves nothing queued for this row.
        const std::optional<CheckResult> result = askResult(sock);
        quit(sock);
        queue.push_back("UPDATE dbo.SYS_SIGN SET CertServerVersion = " + SqlQuoteLiteral(*version) +
                        " WHERE rid = '" + rid + "' AND id = " + std::to_string(id));
        queue.push_back("UPDATE dbo.SYS_SIGN SET QARNwVersion = '" + std::string(kModuleVersion) + "' WHERE rid = '" +
                        rid + "' AND id = " + std::to_string(id));
        // On the time-stamp path nothing more is written, and the explicit Close and closing notes
        // are skipped.
        if (!result)
            return;
        writeResult(*result);
        start = CrossTime::GetCurTime();
        sock.Close();
        note("WSACleanup - start time: ", start);
        note("WHILE iteration - start time: ", iterationStart);
    }

    std::string rid;
    std::string server;
    std::string timeValue;
    int flags;
    std::string parameters;
    std::string requiredVersion;
    SignTrace trace;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    std::string organisationKey;
    std::string ownerKey;
    std::vector<std::string> queue;
    std::vector<std::string> failures;
    int64_t id = 0;
    std::string iterationStart;
    std::optional<ResultTexts> resultTexts; // read at the first result
};

std::string orEmpty(const char* text)
{
    // A null argument reads as an empty text, so a missing time or required version skips its
    // step.
    return text != nullptr ? text : "";
}

} // namespace

// Returns true when the send failed, the opposite of PutStringToServer's result. In debug mode the
// command is dumped before it is sent.
bool xp_checkdigt01_inner_helper(Sock& socket, const std::string& command)
{
    if (DEBUG_MODE)
        dumpToFile(command);
    return !socket.PutStringToServer(command);
}

int xp_checkdigt01_inner(const char* rid, const char* server, const char* timeValue, int flags,
                         const char* parameters, int debugMode, const char* requiredVersion)
{
    LineCheck check(orEmpty(rid), orEmpty(server), orEmpty(timeValue), flags, orEmpty(parameters), debugMode,
                    orEmpty(requiredVersion));
    return check.run();
}
