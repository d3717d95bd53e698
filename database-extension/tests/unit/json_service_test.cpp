// Requests and replies of the JSON signature service.
#include <gtest/gtest.h>

#include "http/http_call.h"
#include "sign/cert_service.h"
#include "sign/check_task.h"
#include "sign/packed_fields.h"
#include "text/json_config.h"

namespace {

// Letters, digits and "-._~" pass unchanged. Every other byte becomes % with two upper-case hex
// digits, so a two-byte UTF-8 letter yields two escapes.
TEST(JsonService, PercentEncode)
{
    EXPECT_EQ(PercentEncode("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(PercentEncode("C:\\d f/+?&"), "C%3A%5Cd%20f%2F%2B%3F%26");
    EXPECT_EQ(PercentEncode("Ж"), "%D0%96");
}

TEST(JsonService, TimeOuts)
{
    // checkTimeoutMs keeps 0 as 0 and multiplies values such as 2 and 3600 by 1000. Above 3600, as
    // 3601, or negative, as -5, it falls back to 15000 ms.
    const struct {
        int seconds;
        long check;
    } checkCases[] = {{3600, 3600000}, {3601, 15000}, {-5, 15000}, {0, 0}, {2, 2000}};
    for (const auto& c : checkCases)
        EXPECT_EQ(checkTimeoutMs(c.seconds), c.check) << c.seconds;
    const struct {
        std::optional<int32_t> seconds;
        // serviceTimeoutMs gives 15000 ms for an absent or negative setting and keeps 0. It has no
        // upper bound: 2147483647 seconds multiplies out in long.
        long service;
    } serviceCases[] = {{std::nullopt, 15000}, {2, 2000}, {-3, 15000}, {0, 0}, {2147483647, 2147483647000L}};
    for (const auto& c : serviceCases)
        EXPECT_EQ(serviceTimeoutMs(c.seconds), c.service) << c.seconds.value_or(-999);
}

// Only data type, encoding and signature vary between cases. The rid and id feed the WHERE clause
// of reply statements, and the parameters, listed "b" then "A", show that the body orders them by
// byte value.
PervServiceTask task(int dataType, int encoding, const std::string& signature)
{
    PervServiceTask t;
    t.address = "http://h";
    t.text = "Жt";
    t.signature = signature;
    t.rid = "r";
    t.id = 4;
    t.dataType = dataType;
    t.encoding = encoding;
    t.parameters = {{"b", "2"}, {"A", "1"}};
    t.language = English;
    return t;
}

TEST(JsonService, CheckRequests)
{
    // For data type 0, the text and signature go in the body to /CheckDataSign. hash and cert
    // appear only when non-empty, and CheckEnhanced only when set. codePage is "1251" when
    // encoding is 1251, with the text converted; it is "65001" for encoding 65001 whatever
    // codePage says. Otherwise it is codePage, or "65001" when codePage is empty.
    const struct {
        int dataType;
        int encoding;
        std::string codePage;
        std::string hash;
        std::string cert;
        bool enhanced;
        std::string signature;
        // For data type 1 the text is percent-encoded into fileLink. A path or a well-formed GUID,
        // upper-case hex allowed, goes into signLink; other signatures, such as base64 or a GUID
        // with a non-hex letter, go into the body. cert is always in the body, even empty. Data
        // type 2 posts only the parameters to the bare address.
        std::string url;
        std::string body;
    } cases[] = {
        {0, 0, "", "", "", false, "s", "http://h/CheckDataSign",
         "{\"data\":\"Жt\",\"signature\":\"s\",\"codePage\":\"65001\",\"A\":\"1\",\"b\":\"2\"}"},
        {0, 1251, "866", "h", "c", true, "s", "http://h/CheckDataSign",
         "{\"data\":\"\xC6t\",\"signature\":\"s\",\"hash\":\"h\",\"cert\":\"c\",\"codePage\":\"1251\","
         "\"CheckEnhanced\":true,\"A\":\"1\",\"b\":\"2\"}"},
        {0, 65001, "866", "", "", false, "s", "http://h/CheckDataSign",
         "{\"data\":\"Жt\",\"signature\":\"s\",\"codePage\":\"65001\",\"A\":\"1\",\"b\":\"2\"}"},
        {0, 0, "866", "", "", false, "s", "http://h/CheckDataSign",
         "{\"data\":\"Жt\",\"signature\":\"s\",\"codePage\":\"866\",\"A\":\"1\",\"b\":\"2\"}"},
        {1, 1251, "", "h", "", true, "C:\\s", "http://h/CheckFileSign?fileLink=%D0%96t&signLink=C%3A%5Cs",
         "{\"cert\":\"\",\"hash\":\"h\",\"CheckEnhanced\":true,\"A\":\"1\",\"b\":\"2\"}"},
        {1, 0, "", "", "c", false, "0123abcd-0000-0000-0000-00000000ABCD",
         "http://h/CheckFileSign?fileLink=%D0%96t&signLink=0123abcd-0000-0000-0000-00000000ABCD",
         "{\"cert\":\"c\",\"A\":\"1\",\"b\":\"2\"}"},
        {1, 0, "", "", "c", false, "TUlJ+/==", "http://h/CheckFileSign?fileLink=%D0%96t",
         "{\"signature\":\"TUlJ+/==\",\"cert\":\"c\",\"A\":\"1\",\"b\":\"2\"}"},
        {1, 0, "", "", "", false, "0123abcd-0000-0000-0000-00000000ABCG", "http://h/CheckFileSign?fileLink=%D0%96t",
         "{\"signature\":\"0123abcd-0000-0000-0000-00000000ABCG\",\"cert\":\"\",\"A\":\"1\",\"b\":\"2\"}"},
        {2, 0, "", "h", "c", true, "s", "http://h", "{\"A\":\"1\",\"b\":\"2\"}"},
    };
    for (const auto& c : cases) {
        PervServiceTask t = task(c.dataType, c.encoding, c.signature);
        t.codePage = c.codePage;
        t.hash = c.hash;
        t.cert = c.cert;
        t.enhanced = c.enhanced;
        const CheckRequest r = t.buildRequest();
        EXPECT_EQ(r.url, c.url) << c.body;
        EXPECT_EQ(r.body, c.body);
        // Only data type 0 with encoding 1251 declares windows-1251; even the 866 code page case
        // declares utf-8.
        EXPECT_EQ(r.contentType, c.dataType == 0 && c.encoding == 1251
                                     ? "Content-Type: application/json;charset=windows-1251"
                                     : "Content-Type: application/json;charset=utf-8");
    }
}

TEST(JsonService, ReplyStatements)
{
    const std::string key = " WHERE rid = 'r' AND id = 4";
    const std::string unstorable =
        "UPDATE dbo.SYS_SIGN SET ERROR = 'Service reply holds text the database cannot store'" + key;
    const std::string unreadable = "UPDATE dbo.SYS_SIGN SET ERROR = 'Failed to parse JSON: ";
    // The statement, and the one in its place where the database cannot
    // hold what the first quotes of the reply.
    const struct {
        // Known members map to SYS_SIGN columns. "True" and "False" become 'OK' and 'FAIL', and
        // null becomes SQL null. Apostrophes are doubled, "<" in a message becomes &lt; while
        // ExtendedInfo goes to HTML unchanged, and a backslash makes an E'' literal with it
        // doubled. A reply with only unknown members gives neither SQL nor fallback.
        std::string reply;
        std::string statement;
        // A root array, a boolean in a known member and parse errors all write the message and an
        // excerpt to ERROR; their fallback omits the excerpt. The excerpt is cut at 200 bytes on a
        // character boundary. "{", 198 spaces and a two-byte letter make 201 bytes, so the letter
        // goes and 199 remain; the 156-byte reply is quoted whole.
        std::string fallback;
    } cases[] = {
        {R"({"IsChainValid": "False", "ChainMessage": null})",
         "UPDATE dbo.SYS_SIGN SET CHECKCHAIN = 'FAIL', CHECKCHAINSTATUS = null " + key, unstorable},
        {R"({"Version": "v'1", "IsCadesValid": null, "CadesMessage": "a<b", "IsMathValid": "True", "ExtendedInfo": "<x>"})",
         "UPDATE dbo.SYS_SIGN SET CHECKSIGNATURE = 'OK', CADESCHECK =  null , CADESCHECKSTATUS = 'a&lt;b', HTML = '<x>', "
         "CERTSERVERVERSION = 'v''1'" + key,
         unstorable},
        {R"({"Subject": "a\\b"})", "UPDATE dbo.SYS_SIGN SET SUBJECT = E'a\\\\b'" + key, unstorable},
        {R"({"Unlisted": 1})", "", ""},
        {"[]", unreadable + "Unexpected JSON shape.\r\nJSON:[]'" + key,
         unreadable + "Unexpected JSON shape.\r\nJSON:'" + key},
        {R"({"Fio": true})", unreadable + "Unexpected JSON shape.\r\nJSON:{\"Fio\": true}'" + key,
         unreadable + "Unexpected JSON shape.\r\nJSON:'" + key},
        {"", unreadable + "The document is empty.\r\nJSON:'" + key, unreadable + "The document is empty.\r\nJSON:'" + key},
        {"{" + std::string(150, ' ') + "\"ЖЖ",
         unreadable + "Missing a closing quotation mark in string.\r\nJSON:{" + std::string(150, ' ') + "\"ЖЖ'" + key,
         unreadable + "Missing a closing quotation mark in string.\r\nJSON:'" + key},
        {"{" + std::string(198, ' ') + "Ж",
         unreadable + "Missing a name for object member.\r\nJSON:{" + std::string(198, ' ') + "'" + key,
         unreadable + "Missing a name for object member.\r\nJSON:'" + key},
    };
    // One task serves every case, as replyStatement is called on a const task.
    const PervServiceTask t = task(0, 0, "s");
    for (const auto& c : cases) {
        const TaskStatement statement = t.replyStatement(c.reply).value_or(TaskStatement{});
        EXPECT_EQ(statement.sql, c.statement) << c.reply;
        EXPECT_EQ(statement.fallback, c.fallback) << c.reply;
    }
}

TEST(JsonService, TextMembersOfReplies)
{
    const std::vector<std::string> wanted = {"SUBJECT", "ISSUER"};
    // With upper set, names are upper-cased and the first text value for a name wins, so a later
    // "Subject" is ignored; without it, names stay as written. Non-string members are skipped and
    // claim no name, so "Subject" is taken after a nested "subject" object.
    const struct {
        std::string reply;
        bool upper;
        // A wanted list keeps only those names. anyText still turns true when a text member was
        // filtered out, and stays false for a root array or {}, neither of which is a failure.
        const std::vector<std::string>* wanted;
        FieldMap fields;
        bool anyText;
    } cases[] = {
        {R"({"subject": "s", "serial": "1", "n": 5, "Subject": "second"})", true, nullptr,
         {{"SUBJECT", "s"}, {"SERIAL", "1"}}, true},
        {R"({"b": "1", "A": "2", "n": 5, "b": "3"})", false, nullptr, {{"A", "2"}, {"b", "1"}}, true},
        {R"({"subject": {"x": "nested"}, "Subject": "s", "serial": "1", "issuer": ["i"]})", true, &wanted,
         {{"SUBJECT", "s"}}, true},
        {R"({"serial": "1", "n": 5})", true, &wanted, {}, true},
        {"[\"a\"]", true, nullptr, {}, false},
        {"{}", false, nullptr, {}, false},
    };
    for (const auto& c : cases) {
        FieldMap fields;
        bool anyText = false;
        bool refused = false;
        EXPECT_EQ(readTextMembers(c.reply, fieldMapSink(fields, c.upper, c.wanted, &anyText), &refused), std::nullopt);
        EXPECT_FALSE(refused) << c.reply;
        EXPECT_EQ(fields, c.fields) << c.reply;
        EXPECT_EQ(anyText, c.anyText) << c.reply;
    }
    // Feature lists keep every member packed: each name once, its first value.
    PackedFields packed;
    bool refused = false;
    EXPECT_EQ(readTextMembers(R"({"b": "1", "A": "2", "n": 5, "b": "3", "": "e"})",
                              [&](std::string_view name, std::string_view text) {
                                  // Every text member is added; the number 5 is not offered.
                                  packed.add(name, text);
                                  return true;
                              },
                              &refused),
              std::nullopt);
    std::string listed;
    // Names are walked in byte order, so the empty name comes before "A" and "b".
    packed.forEachByName([&](std::string_view name, std::string_view value) {
        listed += std::string(name) + "=" + std::string(value) + ";";
    });
    EXPECT_EQ(listed, "=e;A=2;b=1;");
    // A text the sink cannot keep ends the read there.
    int offered = 0;
    // Returning false for "b" stops the read: "c" is never offered, refused is set and a failure
    // is returned.
    EXPECT_NE(readTextMembers(R"({"a": "1", "b": "2", "c": "3"})",
                              [&](std::string_view name, std::string_view) { return ++offered, name != "b"; }, &refused),
              std::nullopt);
    EXPECT_TRUE(refused);
    EXPECT_EQ(offered, 2);
}

// The nesting bound counts arrays and objects, never brackets inside strings,
// and refuses before the reader recurses.
TEST(JsonService, NestingBoundOfReplies)
{
    // Exactly kMaxJsonDepth levels are accepted. One more, as an array or under an object, is
    // refused before recursion; the message names 512 levels.
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const std::string tooDeep = "{\"a\":" + deepest + "}";
    const std::string tooDeepText = "The document nests deeper than 512 levels.";
    // Strings are skipped with their escapes. An escaped quote does not end a string, so the
    // braces after it stay text. An escaped backslash does not hide the quote after it, so the
    // following array counts and, inside the outer array, goes past the bound.
    const struct {
        std::string reply;
        std::optional<std::string> failure;
    } cases[] = {
        {deepest, std::nullopt},
        {"[" + deepest + "]", tooDeepText},
        {tooDeep, tooDeepText},
        // Unclosed: refused by the bound all the same.
        {std::string(300000, '['), tooDeepText},
        {"{\"a\":\"" + std::string(1000, '[') + "\"}", std::nullopt},
        {"{\"a\":\"\\\"" + std::string(1000, '{') + "\"}", std::nullopt},
        {"[\"\\\\\"," + deepest + "]", tooDeepText},
        {"", "The document is empty."},
        {"[1,]", "Invalid value."},
    };
    for (const auto& c : cases) {
        JsonDocument document;
        // Only 40 characters label a failure, since one reply is 300000 bytes.
        EXPECT_EQ(parseJsonReply(document, c.reply.data(), c.reply.size()), c.failure) << c.reply.substr(0, 40);
    }
}

} // namespace
