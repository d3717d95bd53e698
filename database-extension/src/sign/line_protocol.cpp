/*
 * Builds and reads the texts of the signing server's line protocol. The address, dotted bodies and
 * parameter lines shape what is sent, and the version check and its error text judge the server's
 * greeting. planResultLines walks a CHECK reply line by line: it binds HTML values directly,
 * passes Subject lines through parseSubject, and gathers the remaining named lines into one column
 * update, with every statement keyed by keyClause. The functions share no state, and each one
 * returns a fresh value.
 */
#include "sign/line_protocol.h"

#include <cstdlib>

#include "text/ascii_case.h"
#include "text/replace_all.h"
#include "text/soap_envelope.h"
#include "text/sql_quote.h"

namespace {

const char* const kSpace = " \t\f\v\n\r";

// Takes the text after the last blank and splits it on ',' or '.', reading each piece with strtol,
// so a non-numeric or empty piece counts as 0: "Server 2.10.3" gives {2,10,3}, and "2..3" gives
// {2,0,3}.
std::vector<long> versionComponents(const std::string& text)
{
    const size_t blank = text.rfind(' ');
    const std::string version = blank == std::string::npos ? text : text.substr(blank + 1);
    std::vector<long> components;
    size_t start = 0;
    for (;;) {
        const size_t end = version.find_first_of(",.", start);
        // On the last piece, end is npos, so end - start wraps around and substr takes the rest of
        // the text.
        components.push_back(std::strtol(version.substr(start, end - start).c_str(), nullptr, 10));
        if (end == std::string::npos)
            return components;
        start = end + 1;
    }
}

// The name between `equals` and the next '=' (or the end), and where the
// search goes on after that '=' (0 when there is none).
std::string nameAfter(const std::string& text, size_t equals, size_t* next)
{
    const size_t close = text.find('=', equals + 1);
    if (next != nullptr)
        *next = close == std::string::npos ? 0 : close + 1;
    return text.substr(equals + 1, close == std::string::npos ? std::string::npos : close - equals - 1);
}

// The prefix differs only in spacing ("= " or "="), and the rid goes into the quotes as given.
std::string keyClause(const std::string& rid, int64_t id, const char* idPrefix)
{
    return " WHERE rid = '" + rid + "' AND id " + idPrefix + std::to_string(id);
}

} // namespace

ServerAddress parseServerAddress(std::string text)
{
    for (const char* scheme : {"http://", "https://", "HTTP://"}) {
        const size_t at = text.find(scheme);
        if (at != std::string::npos)
            text = text.substr(at + std::char_traits<char>::length(scheme));
    }
    ServerAddress address;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        address.host = text;
        return address;
    }
    address.host = text.substr(0, colon);
    // The number is masked to 16 bits, so "70000" gives port 4464, and a text without digits gives
    // 0.
    address.port = static_cast<uint16_t>(std::strtol(text.c_str() + colon + 1, nullptr, 10) & 0xFFFF);
    return address;
}

std::string dottedBody(const std::string& value)
{
    // A leading dot is doubled here because the replacement only sees dots that follow CR LF:
    // ".a\r\n.b" becomes "..a\r\n..b\r\n.\r\n".
    std::string body = (!value.empty() && value[0] == '.') ? "." + value : value;
    return replacedAll(body, "\r\n.", "\r\n..") + "\r\n.\r\n";
}

std::string trimTrailingSpace(std::string text)
{
    const size_t last = text.find_last_not_of(kSpace);
    // Text made only of white space leaves last at npos and is erased whole.
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

std::vector<std::string> parameterLines(const std::string& parameters)
{
    // Trailing white space is trimmed first, so empty or blank parameters give no lines at all; "a
    // \nb\t" gives "a\r\n" and "b\r\n".
    const std::string rest = trimTrailingSpace(parameters);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < rest.size()) {
        // The search starts at the line's second character: a leading line
        // feed belongs to the line.
        const size_t end = rest.find('\n', start + 1);
        lines.push_back(trimTrailingSpace(rest.substr(start, end == std::string::npos ? std::string::npos : end - start)) +
                        "\r\n");
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

VersionCheck checkServerVersion(const std::string& required, const std::string& greeting)
{
    const std::vector<long> want = versionComponents(required);
    const std::vector<long> have = versionComponents(greeting);
    // Only components present in both texts are compared, up to four. A higher first component
    // refuses the server, and a higher later one accepts it at once. Required "1.2.0" against "v
    // 1.1.9" is Outdated at the second component. Equal lists, or one list ending early, are
    // Accepted.
    for (size_t i = 0; i < 4 && i < want.size() && i < have.size(); ++i) {
        if (have[i] < want[i])
            return VersionCheck::Outdated;
        if (have[i] > want[i])
            return i == 0 ? VersionCheck::Unsupported : VersionCheck::Accepted;
    }
    return VersionCheck::Accepted;
}

std::string versionErrorText(VersionCheck check, const std::string& greeting, bool english)
{
    const bool outdated = check == VersionCheck::Outdated;
    if (english)
        return std::string(outdated ? "An outdated version is installed: " : "An unsupported version is installed: ") +
               greeting + ".\nContact the network administrator.";
    const char* start = outdated ? "Установлена устаревшая версия " : "Установлена неподдерживаемая версия ";
    return start + greeting + ".\nОбратитесь к администратору сети.";
}

SubjectNames parseSubject(const std::string& subject, const std::string& organisationKey, const std::string& ownerKey)
{
    SubjectNames names;
    size_t p = 0;
    // The organisation key must equal all the text before the first '='. Its name then runs up to
    // the next '=', and p moves past that '=' (p stays 0 when either step fails).
    const size_t e1 = subject.find('=');
    if (e1 != std::string::npos && !organisationKey.empty() && subject.compare(0, e1, organisationKey) == 0)
        names.organisation = nameAfter(subject, e1, &p);
    const size_t f1 = subject.find('=', p);
    // The owner key is compared from one byte after p, as the server's
    // subjects have always been read.
    if (f1 != std::string::npos && !ownerKey.empty() && f1 >= p + 1 &&
        subject.compare(p + 1, f1 - p - 1, ownerKey) == 0)
        names.owner = nameAfter(subject, f1, nullptr);
    return names;
}

std::string htmlStatement(const std::string& rid, int64_t id)
{
    // The HTML itself is not in the text: the caller binds it as $1.
    return "update dbo.sys_sign set html = $1 where rid = '" + rid + "' AND id =" + std::to_string(id);
}

std::optional<ResultPlan> planResultLines(const std::string& result, const std::string& rid, int64_t id,
                                          const std::string& organisationKey, const std::string& ownerKey,
                                          const ResultTexts& texts,
                                          const std::function<void(const std::string&)>& trace)
{
    // Trace lines are made only when someone reads them: a reply of many
    // short lines would otherwise cost many times its size.
    const auto note = [&trace](std::string_view label, std::string_view rest = {}) {
        if (!trace)
            return;
        std::string line(label);
        line += rest;
        trace(line);
    };
    ResultPlan plan;
    std::string columns;
    std::set<std::string> written;
    SubjectNames subject;
    // The appended CR LF gives the last line an end the loop can find; an empty result becomes one
    // empty line, which is skipped for lacking ": ".
    const std::string text = result + "\r\n";
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; start = end + 2, end = text.find("\r\n", start)) {
        const std::string_view line = std::string_view(text).substr(start, end - start);
        note("ResultChain = ", line);
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view peerValue = line.substr(colon + 2);
        note("ResultChainLeft = ", name);
        note("ValueText = ", peerValue);
        std::string column;
        // HTML and Subject lines skip the column lookup and are handled below.
        if (name != "HTML" && name != "Subject") {
            // A name the table has no text column of writes nothing, and the
            // first line of a column is the one written.
            const std::optional<std::string> spelt = texts.toDatabase(name);
            column = spelt ? LowerAscii(*spelt) : std::string();
            // Columns are compared in lower case, and the written set makes every later line of
            // the same column a skip.
            if (!spelt || texts.columns.count(column) == 0 || !written.insert(column).second) {
                note("ResultChainLeft names no column");
                continue;
            }
        }
        // Lines skipped above are never converted, so only a written value can refuse the reply.
        std::optional<std::string> value = texts.toDatabase(peerValue);
        if (!value)
            return std::nullopt;
        if (name == "HTML") {
            note("ResultChainLeft = HTML");
            // Each HTML line would overwrite the one before.
            plan.html = replacedAll(*value, "'", "\"");
            continue;
        }
        note("ResultChainLeft != HTML");
        const std::string encoded = SoapEnvelopeGenerator::XmlEncode(*value, false);
        note("after XmlEncode ValueText = ", encoded);
        if (name == "Subject") {
            note("ResultChainLeft == Subject");
            // A later Subject line's name would overwrite an earlier one's.
            SubjectNames names = parseSubject(encoded, organisationKey, ownerKey);
            if (!names.organisation.empty())
                subject.organisation = std::move(names.organisation);
            if (!names.owner.empty())
                subject.owner = std::move(names.owner);
            continue;
        }
        note("ResultChainLeft != Subject");
        // Each apostrophe of the reply becomes two double quotes in the text.
        columns += SqlQuoteIdent(column) + " =  " + SqlQuoteLiteral(replacedAll(encoded, "'", "\"\"")) + ",";
    }
    note("after while");
    // The queued order is fixed: organisation, then owner, then the single column update.
    if (!subject.organisation.empty())
        plan.statements.push_back("UPDATE dbo.SYS_SIGN SET ORGANIZATIONNAME =  " + SqlQuoteLiteral(subject.organisation) +
                                  keyClause(rid, id, "= "));
    if (!subject.owner.empty())
        plan.statements.push_back("UPDATE dbo.SYS_SIGN SET SUBJECTNAME =  " + SqlQuoteLiteral(subject.owner) +
                                  keyClause(rid, id, "= "));
    if (!columns.empty()) {
        // Drops the comma left after the last column.
        columns.pop_back();
        plan.statements.push_back("UPDATE dbo.SYS_SIGN SET " + columns + keyClause(rid, id, "="));
        note("adv_query = ", plan.statements.back());
    }
    return plan;
}
