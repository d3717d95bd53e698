/*
 * Turns one signature row into a JSON POST to the check service, and turns the outcome into UPDATE
 * statements on dbo.SYS_SIGN that the calling thread runs later. run wraps check. check builds the
 * request with buildRequest and sends it with httpPerform. It then maps a missing handle, a
 * transport error, a rejected status or a readable reply into entries of `statements`. Each entry
 * pairs a statement with a fallback for when the database cannot hold its text. replyStatement
 * copies known top-level members of the reply into fixed columns through the kReplyColumns table.
 */
#include "sign/check_task.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <new>

#include "text/cookies.h"
#include "text/cross_time.h"
#include "text/encoding.h"
#include "http/http_call.h"
#include "pool/stop_check.h"
#include "services/service_reply.h"
#include "text/json_config.h"
#include "text/json_members.h"
#include "sign/sign_trace.h"
#include "text/soap_envelope.h"
#include "text/sql_quote.h"
#include "text/utf8_text.h"

namespace {

// The limit passed to utf8TextExcerpt when a reply that cannot be read is quoted into ERROR.
constexpr size_t kReplyExcerpt = 200;

// True only for exactly 36 characters with hyphens at 8, 13, 18 and 23 and hex digits everywhere
// else. Such a value holds only characters that need no percent-encoding in a query string.
bool isUuidShaped(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// How a member's text becomes an SQL value: Check maps to 'OK' or 'FAIL', Encoded is XML-encoded
// and then quoted, and Plain is only quoted.
enum class ValueForm { Check, Encoded, Plain };

struct ReplyColumn {
    const char* member;
    const char* column;
    ValueForm form;
};

// Reply members and the SYS_SIGN columns they fill. The order here, not the reply's, sets the
// order of assignments in the UPDATE. Each entry's index is also its index into the listed array
// of replyStatement.
constexpr ReplyColumn kReplyColumns[] = {
    {"IsChainValid", "CHECKCHAIN", ValueForm::Check},
    {"ChainMessage", "CHECKCHAINSTATUS", ValueForm::Encoded},
    {"IsMathValid", "CHECKSIGNATURE", ValueForm::Check},
    {"MathMessage", "CHECKSIGNATURESTATUS", ValueForm::Encoded},
    {"IsCadesValid", "CADESCHECK", ValueForm::Check},
    {"CadesMessage", "CADESCHECKSTATUS", ValueForm::Encoded},
    {"ExtendedInfo", "HTML", ValueForm::Plain},
    {"Fio", "SUBJECTNAME", ValueForm::Encoded},
    {"Issuer", "ISSUER", ValueForm::Encoded},
    {"IssuerX500", "ISSUERX500", ValueForm::Encoded},
    {"Message", "ERROR", ValueForm::Encoded},
    {"OrganizationName", "ORGANIZATIONNAME", ValueForm::Encoded},
    {"Serial", "SUBJECTSN", ValueForm::Encoded},
    {"Subject", "SUBJECT", ValueForm::Encoded},
    {"SubjectX500", "SUBJECTX500", ValueForm::Encoded},
    {"Version", "CERTSERVERVERSION", ValueForm::Encoded},
};

// The first member of a listed name as the reply has it.
struct ListedMember {
    bool present = false;
    JsonMemberKind kind = JsonMemberKind::Other;
    std::string text;
};

// A JSON null writes SQL null whatever the form. Otherwise, for Check only the exact text "True"
// gives 'OK', so "true", "False" or "" all give 'FAIL'.
std::string columnValue(const ListedMember& member, ValueForm form)
{
    if (member.kind == JsonMemberKind::Null)
        return form == ValueForm::Check ? " null " : "null ";
    switch (form) {
    case ValueForm::Check: return member.text == "True" ? "'OK'" : "'FAIL'";
    case ValueForm::Encoded: return SqlQuoteLiteral(SoapEnvelopeGenerator::XmlEncode(member.text, false));
    default: return SqlQuoteLiteral(member.text);
    }
}

// A copy of the cookies with every value replaced by ***, so traces show the cookie names but not
// their values.
std::string masked(const std::map<std::string, std::string>& cookies)
{
    std::map<std::string, std::string> hidden;
    for (const auto& entry : cookies)
        hidden.emplace(entry.first, "***");
    return makeCookieString(hidden);
}

} // namespace

long checkTimeoutMs(int32_t seconds)
{
    // The unsigned cast pushes negative seconds past the 3600 limit too: -1 becomes 4294967295 and
    // gives 15000. Likewise 0 gives 0, 3600 gives 3600000 and 3601 gives 15000. The product is
    // taken in long.
    return static_cast<uint32_t>(seconds) <= 3600 ? static_cast<long>(seconds) * 1000 : 15000;
}

// dataType 0 posts the data itself to /CheckDataSign, and dataType 1 posts a file link to
// /CheckFileSign. Any other value posts to the bare address with only the extra parameters in the
// body.
CheckRequest PervServiceTask::buildRequest() const
{
    CheckRequest request;
    request.url.reserve(80);
    request.url = address;
    JsonDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    auto add = [&](const char* name, const std::string& value) {
        document.AddMember(rapidjson::StringRef(name), JsonValue(value, allocator), allocator);
    };
    // Only the data path re-encodes. When the row's encoding is 1251, the data is converted from
    // UTF-8 and the header announces windows-1251, while the other members are added as they are.
    const bool windows1251 = dataType == 0 && encoding == 1251;
    if (dataType == 0) {
        request.url += "/CheckDataSign";
        add("data", windows1251 ? convert_utf8_to_windows1251(text) : text);
        add("signature", signature);
        if (!hash.empty())
            add("hash", hash);
        if (!cert.empty())
            add("cert", cert);
        // The row's encoding wins. Only when it is neither 1251 nor 65001 is the codePage service
        // parameter used, and an empty one gives 65001. For example, encoding 0 with codePage
        // "866" sends "866".
        add("codePage", encoding == 1251    ? "1251"
                        : encoding == 65001 ? "65001"
                        : codePage.empty()  ? "65001"
                                            : codePage);
        if (enhanced)
            document.AddMember("CheckEnhanced", true, allocator);
    } else if (dataType == 1) {
        request.url += "/CheckFileSign?fileLink=" + PercentEncode(text);
        // A signature holding a backslash is sent percent-encoded as signLink, and a UUID-shaped
        // one goes raw as signLink. Anything else goes in the body as the signature itself.
        if (signature.find('\\') != std::string::npos)
            request.url += "&signLink=" + PercentEncode(signature);
        else if (isUuidShaped(signature))
            request.url += "&signLink=" + signature;
        else
            add("signature", signature);
        // On this path cert is sent even when empty, unlike the data path.
        add("cert", cert);
        if (!hash.empty())
            add("hash", hash);
        if (enhanced)
            document.AddMember("CheckEnhanced", true, allocator);
    }
    // Service parameters, including the per-row CheckXml, SignatureNotInBase64 and ValidationTime,
    // are appended after the fixed members.
    for (const auto& [code, value] : parameters)
        document.AddMember(JsonValue(code, allocator), JsonValue(value, allocator), allocator);
    request.body = compactJson(document);
    // The value is a whole header line, name included, because it is placed directly into the
    // request's header list.
    request.contentType = windows1251 ? "Content-Type: application/json;charset=windows-1251"
                                      : "Content-Type: application/json;charset=utf-8";
    return request;
}

// Joins the parts with CRLF into one quoted ERROR value for this row's rid and id, so {"A", "B"}
// gives the text "A\r\nB" before quoting. A leading empty part adds no separator.
std::string PervServiceTask::errorStatement(const std::vector<std::string>& parts) const
{
    std::string message;
    for (const std::string& part : parts)
        message += (message.empty() ? "" : "\r\n") + part;
    return "UPDATE dbo.SYS_SIGN SET ERROR = " + SqlQuoteLiteral(message) + " WHERE rid = '" + rid +
           "' AND id = " + std::to_string(id);
}

std::optional<TaskStatement> PervServiceTask::replyStatement(const std::string& reply) const
{
    // Only the listed members are kept while the reply is read.
    ListedMember listed[std::size(kReplyColumns)];
    bool topIsObject = false;
    // The length comes from strlen, so the reply is read only up to its first NUL byte. For each
    // listed name only the first top-level occurrence is kept, and later duplicates are ignored.
    const std::optional<std::string> failure = readTopMembers(
        reply.c_str(), std::strlen(reply.c_str()),
        [&](std::string_view name, JsonMemberKind kind, std::string_view text) {
            for (size_t i = 0; i < std::size(kReplyColumns); ++i)
                if (!listed[i].present && name == kReplyColumns[i].member)
                    listed[i] = {true, kind, std::string(text)};
        },
        &topIsObject);
    // A reply that cannot be read is quoted, as far as it is text.
    const auto unreadable = [&](const std::string& why) {
        const std::string text = getLocalString(language, 7) + ": " + why + "\r\nJSON:";
        // The main statement quotes the reason and an excerpt of the reply. The fallback quotes
        // only the reason, for when the excerpt cannot be stored.
        return TaskStatement{errorStatement({text + utf8TextExcerpt(reply, kReplyExcerpt)}), errorStatement({text})};
    };
    if (failure)
        return unreadable(*failure);
    if (!topIsObject)
        return unreadable("Unexpected JSON shape.");
    std::string items;
    for (size_t i = 0; i < std::size(kReplyColumns); ++i) {
        const ReplyColumn& c = kReplyColumns[i];
        // Members the reply lacks leave their columns untouched.
        if (!listed[i].present)
            continue;
        // One listed member of kind Other rejects the whole reply, so no part of it is written.
        if (listed[i].kind == JsonMemberKind::Other)
            return unreadable("Unexpected JSON shape.");
        // For example, IsChainValid "True" followed by a null Fio adds "CHECKCHAIN = 'OK',
        // SUBJECTNAME = null , ".
        items += std::string(c.column) + " = " + columnValue(listed[i], c.form) + ", ";
    }
    // A readable object with none of the listed members writes nothing.
    if (items.empty())
        return std::nullopt;
    // Drops the final ", " separator; items is non-empty here, so it holds at least those two
    // characters.
    items.resize(items.size() - 2);
    const std::string key = " WHERE rid = '" + rid + "' AND id = " + std::to_string(id);
    // The fallback puts message 8 into ERROR and is used when the database cannot hold the quoted
    // member texts.
    return TaskStatement{"UPDATE dbo.SYS_SIGN SET " + items + key, unstorableStatement()};
}

void PervServiceTask::run()
{
    // Nothing is built here: the memory may have run out. The calling
    // thread writes the error of an unfinished check.
    try {
        // finished is set only after check returns, so any exception leaves the task unfinished
        // and the calling thread writes unfinishedStatement for it.
        check();
        finished = true;
    } catch (const std::bad_alloc&) {
        // A string literal is assigned, so nothing needs allocating after memory ran out. Other
        // standard exceptions keep the default failure text.
        failure = "Out of memory";
    } catch (const WorkStopped&) {
        // A stop of the work is rethrown to the caller of run rather than counted as a failed
        // check.
        throw;
    } catch (const std::exception&) {
    }
}

TaskStatement PervServiceTask::unfinishedStatement() const
{
    const std::string sql = errorStatement({getLocalString(language, 6), failure});
    // The same text serves as its own fallback, because it quotes nothing of a reply.
    return {sql, sql};
}

std::string PervServiceTask::unstorableStatement() const
{
    return errorStatement({getLocalString(language, 8)});
}

void PervServiceTask::check()
{
    // Mode 1 rows go into the statement list for the calling thread.
    const SignTrace trace(debugMode, rid, [this](const std::string& row) { statements.push_back({row, row}); });
    trace.note(0, "xp_checkdigt02 - inside run() start");
    trace.dump("start of PervServiceTask.run");
    const CheckRequest built = buildRequest();
    trace.dump(dataType == 0 ? "DataType == 0" : dataType == 1 ? "DataType == 1" : "DataType other");
    trace.dump("jsonString=");
    trace.dump(built.body);
    trace.dump(built.contentType);
    trace.dump("httprequest=");
    trace.dump(built.url);
    trace.dump("caCertStorage=");
    trace.dump(caFile);

    HttpRequest request;
    request.url = built.url;
    request.body = built.body;
    request.headers = {built.contentType};
    request.timeoutMs = timeoutMs;
    request.verifyHost = verifyHost;
    request.verifyPeer = verifyPeer;
    request.caFile = caFile;
    // The cookie text is split into pairs and rebuilt into one header value; the trace shows only
    // the names.
    if (!cookies.empty()) {
        const auto cookieMap = splitCookies(cookies);
        request.cookie = makeCookieString(cookieMap);
        trace.dump("cookieString=");
        trace.dump(masked(cookieMap));
    }
    trace.dump("before curl_easy_perform");
    const std::string sent = CrossTime::GetCurTime();
    const HttpResponse response = httpPerform(request);
    const std::string received = CrossTime::GetCurTime();
    trace.dump("after curl_easy_perform");
    // Without a transfer handle nothing was sent: the row gets message 0, and the timing notes are
    // skipped.
    if (response.noHandle) {
        const std::string sql = errorStatement({getLocalString(language, 0)});
        statements.push_back({sql, sql});
        trace.dump(sql);
        return;
    }
    trace.note(0, "xp_checkdigt02 - send service request time: " + sent);
    trace.note(0, "xp_checkdigt02 - receive service response time: " + received);

    std::vector<std::string> failure;
    // A nonzero code is a transport failure: message 6, the code's text and any error-buffer text.
    // Otherwise, a status that isSuccessStatus rejects gives message 38 with the number, as in
    // "... HTTP 404".
    if (response.code != 0) {
        failure = {getLocalString(language, 6), response.codeText};
        if (!response.errorBuffer.empty())
            failure.push_back(response.errorBuffer);
    } else if (!isSuccessStatus(response.status)) {
        failure = {getLocalString(language, 38) + " HTTP " + std::to_string(response.status)};
        if (!response.errorBuffer.empty())
            failure.push_back(response.errorBuffer);
    }
    if (!failure.empty()) {
        // A status-500 body is quoted where the database can hold it, and
        // message 8 stands for it where not.
        std::vector<std::string> fallback = failure;
        // For status 500 with a UTF-8 body, sql ends with the body and the fallback with message
        // 8. With a body that is not UTF-8, both end with message 8.
        if (response.status == 500) {
            fallback.push_back(getLocalString(language, 8));
            failure.push_back(isUtf8Text(response.body) ? response.body : fallback.back());
        }
        statements.push_back({errorStatement(failure), errorStatement(fallback)});
        trace.dump(statements.back().sql);
        return;
    }
    trace.dump("result json:");
    trace.dump(response.body);
    trace.dump("end of result json:");
    // A successful reply that sets no listed column leaves no statement for this row.
    const std::optional<TaskStatement> statement = replyStatement(response.body);
    if (!statement)
        return;
    statements.push_back(*statement);
    trace.dump("before exit PervServiceTask.run  tmpQuery = " + statement->sql);
    trace.note(0, "xp_checkdigt02 - inside run() end");
}
