// Texts of the signing server's line protocol: the server address, command
// bodies, parameter lines, the version check and the statements built from
// a CHECK reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct ServerAddress {
    std::string host;
    uint16_t port = 3847;
};

// Scheme prefixes removed, then "host[:port]"; a port text without a leading
// number gives port 0.
ServerAddress parseServerAddress(std::string text);

// The value as a dotted body: a leading dot and every dot after CR LF
// doubled, closed by CR LF "." CR LF.
std::string dottedBody(const std::string& value);

// Trailing blanks, tabs, form feeds, vertical tabs, CRs and LFs removed.
std::string trimTrailingSpace(std::string text);

// The parameter lines of the PARAM block, each ending in CR LF.
std::vector<std::string> parameterLines(const std::string& parameters);

enum class VersionCheck { Accepted, Outdated, Unsupported };

// Compares the version after the last blank of each text, at most four
// components separated by ',' or '.'.
VersionCheck checkServerVersion(const std::string& required, const std::string& greeting);

// The UTF-8 error text of a refused version, in Russian or, for a database
// that lacks Cyrillic letters, in English; `greeting` is already UTF-8.
std::string versionErrorText(VersionCheck check, const std::string& greeting, bool english = false);

// Organisation and owner names taken from a certificate subject, keyed by
// the application's two setting values.
struct SubjectNames {
    std::string organisation;
    std::string owner;
};
SubjectNames parseSubject(const std::string& subject, const std::string& organisationKey,
                          const std::string& ownerKey);

// How a CHECK reply's texts reach the database.
struct ResultTexts {
    // A peer's Windows-1251 bytes as database text; nullopt when they are
    // none (a NUL, a byte Windows-1251 lacks, a character the database's
    // encoding lacks).
    std::function<std::optional<std::string>(std::string_view)> toDatabase;
    // The columns of the result table a line may write, as the catalogue
    // spells them.
    std::set<std::string> columns;
};

// What a CHECK reply writes for one signature: each column once, however
// often the reply repeats its lines, as a statement per line would leave
// the row.
struct ResultPlan {
    std::optional<std::string> html;     // the last HTML value, bound to the HTML statement at once
    std::vector<std::string> statements; // queued: the last Subject's names, then the columns
};
// nullopt when a value the reply writes is no database text: the reply is
// then refused whole. A line whose name is no column of `texts` (after its
// first line, in lower case) is left out. `trace`, when given, takes the
// plain lines of the result's trace one at a time.
std::optional<ResultPlan> planResultLines(const std::string& result, const std::string& rid, int64_t id,
                                          const std::string& organisationKey, const std::string& ownerKey,
                                          const ResultTexts& texts,
                                          const std::function<void(const std::string&)>& trace = {});

// The statement that stores the HTML value of a signature, bound to $1.
std::string htmlStatement(const std::string& rid, int64_t id);
