// The JSON service call: header blocks, request bodies, reply rows, insert
// statements and time-outs, and the code-page path against the local peer.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "http_peer.h"
#include "refusing_port.h"
#include "services/json_call.h"
#include "text/json_config.h"

using namespace qarn_test;

// Each case gives a raw header block, the list parseHttpHeaders must return and the lines
// jsonHeaderLines then writes. Blocks split on '\n' only, so a '\r' stays at the end of a value.
// The name ends at the first colon and the value keeps any leading space. A repeated name keeps
// its first place but takes the last value. Lines with no colon, an empty name or an empty value
// are dropped.
TEST(JsonCall, HeaderBlocks)
{
    const struct {
        std::string block;
        HeaderList headers;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}, {"Content-Type: application/json"}},
        {"X-Trace:abc", {{"X-Trace", "abc"}}, {"X-Trace: abc", "Content-Type: application/json"}},
        {"X-Trace: abc", {{"X-Trace", " abc"}}, {"X-Trace:  abc", "Content-Type: application/json"}},
        {"A:1\r\nB:2\r\n", {{"A", "1\r"}, {"B", "2\r"}}, {"A: 1\r", "B: 2\r", "Content-Type: application/json"}},
        {"A:1\nB:2\nA:3", {{"A", "3"}, {"B", "2"}}, {"A: 3", "B: 2", "Content-Type: application/json"}},
        {"no colon\n:v\nE:\n\nK:a:b", {{"K", "a:b"}}, {"K: a:b", "Content-Type: application/json"}},
        {"Content-Type:text/plain\nX:1", {{"Content-Type", "text/plain"}, {"X", "1"}}, {"Content-Type: text/plain", "X: 1"}},
        {"content-type:text/plain",
         {{"content-type", "text/plain"}},
         {"content-type: text/plain", "Content-Type: application/json"}},
    };
    for (const auto& c : cases) {
        const HeaderList headers = parseHttpHeaders(c.block);
        EXPECT_EQ(headers, c.headers) << c.block;
        // Name and value are joined with ": ", so a value parsed with a leading space comes out
        // with two. The JSON content type is appended unless a header is named exactly
        // "Content-Type"; "content-type" does not count.
        EXPECT_EQ(jsonHeaderLines(headers), c.lines) << c.block;
    }
}

TEST(JsonCall, RequestBodies)
{
    // No parameters give an empty object, not an empty string.
    EXPECT_EQ(jsonRequestBody({}), "{}");
    // Names come out sorted. A name with one value gets a plain string, one with several gets an
    // array, and quotes inside values are escaped.
    EXPECT_EQ(jsonRequestBody({{"b", {"x\"y"}}, {"a", {"1", "2"}}}), R"({"a":["1","2"],"b":"x\"y"})");
    EXPECT_EQ(jsonRequestBody({{"B", {"1"}}, {"a", {"Иван"}}}), R"({"B":"1","a":"Иван"})");
}

// Elements that are no objects, and empty objects, give no row: they would
// write nothing.
TEST(JsonCall, ReplyRows)
{
    // Rows come from the value of the root object's first member, whatever its name. An object
    // gives one row and an array gives one row per object element. Later members, a root array, a
    // root string and an empty root give nothing.
    const struct {
        std::string reply;
        std::vector<ReturnedRow> rows;
    } cases[] = {
        {R"({"r":[{"a":"s","b":5},{"c":null}]})", {{{"a", "s"}, {"b", "5"}}, {{"c", ""}}}},
        {R"({"r":{"n":-12,"f":1.5,"t":true,"z":null,"o":{"x": [1, 2]},"u":18446744073709551615,"m":9223372036854775807}})",
         {{{"n", "-12"}, {"f", ""}, {"t", ""}, {"z", ""}, {"o", R"({"x":[1,2]})"}, {"u", ""}, {"m", "9223372036854775807"}}}},
        {R"({"r":[1,{"a":"x","a":"y"},[]], "later":{"b":"1"}})", {{{"a", "x"}, {"a", "y"}}}},
        {R"([{"a":"1"}])", {}},
        {R"({"r":"text"})", {}},
        {R"({})", {}},
        {R"(  {"r":{}}  )", {}},
        {"\xEF\xBB\xBF{\"r\":{\"a\":\"1\"}}", {{{"a", "1"}}}},
        // Text up to U+0000, in names and values alike.
        {R"({"r":{"b\u0000c":"1\u0000x","d":"\u0000","e":{"f":"g\u0000h"}}})",
         {{{"b", "1"}, {"d", ""}, {"e", R"({"f":"g\u0000h"})"}}}},
    };
    for (const auto& c : cases) {
        ReturnedRows rows;
        // Integers that fit a signed 64-bit value become decimal text, so 9223372036854775807
        // stays. 18446744073709551615, fractions, booleans and null become empty. Nested values
        // are written back compactly, both duplicate names stay, and a leading byte-order mark is
        // skipped.
        EXPECT_EQ(evaluateJsonReply(c.reply, rows, English), "HTTP 200 OK\r\n") << c.reply;
        EXPECT_EQ(rows.unpacked(), c.rows) << c.reply;
    }
}

TEST(JsonCall, ParseErrorsQuoteTheReplyCutOnACharacter)
{
    // A failure gives the parser's English message, "\r\nJSON:" and an excerpt, and keeps no rows.
    // When the reply holds bytes that are not UTF-8, the excerpt stops at the opening quote of the
    // string holding them. A lone surrogate written as an escape is plain ASCII, so that reply is
    // quoted whole.
    const struct {
        std::string reply;
        std::string status;
    } cases[] = {
        {"", "Failed to parse JSON: The document is empty.\r\nJSON:"},
        {"{\"a\":1} x", "Failed to parse JSON: The document root must not be followed by other values.\r\nJSON:{\"a\":1} x"},
        {"x" + std::string(150, 'a'), "Failed to parse JSON: Invalid value.\r\nJSON:x" + std::string(150, 'a')},
        // Strings the database cannot store: the excerpt stops before them.
        {"{\"r\":[{\"a\":\"\xff\xfez\xc3\"}]}", "Failed to parse JSON: Invalid encoding in string.\r\nJSON:{\"r\":[{\"a\":\""},
        // What follows U+0000 in a string is still no other text than UTF-8.
        {"{\"r\":{\"b\":\"1\\u0000\xff\"}}", "Failed to parse JSON: Invalid encoding in string.\r\nJSON:{\"r\":{\"b\":\"1\\u0000"},
        {R"({"r":{"b":"\udc00"}})", "Failed to parse JSON: Invalid encoding in string.\r\nJSON:{\"r\":{\"b\":\"\\udc00\"}}"},
    };
    for (const auto& c : cases) {
        ReturnedRows rows;
        EXPECT_EQ(evaluateJsonReply(c.reply, rows, English), c.status);
        EXPECT_TRUE(rows.empty());
    }
    // "x" plus 99 two-byte letters fill 199 bytes, and byte 200 is the first half of the next
    // letter. The excerpt therefore drops that byte and keeps 199.
    std::string cyrillic = "x";
    for (int i = 0; i < 150; ++i)
        cyrillic += "ж";
    ReturnedRows rows;
    const std::string status = evaluateJsonReply(cyrillic, rows, English);
    const std::string excerpt = status.substr(status.rfind("JSON:") + 5);
    EXPECT_EQ(excerpt, cyrillic.substr(0, 199));
}

// The rows as the landed reader took them from the whole document, the rows
// that write nothing (empty ones) left out.
std::vector<ReturnedRow> rowsOfTheDocument(const std::string& reply, std::string& failure)
{
    // This DOM parse is the reference that evaluateJsonReply is checked against. On failure only
    // the English message is returned, the text that follows "Failed to parse JSON: ".
    rapidjson::Document document;
    document.Parse(reply.data(), reply.size());
    if (document.HasParseError()) {
        failure = rapidjson::GetParseError_En(document.GetParseError());
        return {};
    }
    // Objects and arrays are rewritten compactly by rapidjson's Writer and signed 64-bit integers
    // become decimal. Strings are read as C strings, so they stop at a NUL. Any other value, such
    // as doubles or unsigned values above the signed range, becomes empty.
    std::function<std::string(const rapidjson::Value&)> valueText = [&](const rapidjson::Value& value) {
        if (value.IsObject() || value.IsArray()) {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            value.Accept(writer);
            return std::string(buffer.GetString(), buffer.GetSize());
        }
        if (value.IsInt64())
            return std::to_string(value.GetInt64());
        if (value.IsString())
            return std::string(value.GetString());
        return std::string();
    };
    std::vector<ReturnedRow> rows;
    // Names also pass through GetString() as C strings; members stay in document order, duplicates
    // included.
    auto objectRow = [&](const rapidjson::Value& object) {
        ReturnedRow row;
        for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
            row.emplace_back(std::string(m->name.GetString()), valueText(m->value));
        if (!row.empty())
            rows.push_back(row);
    };
    if (!document.IsObject() || document.MemberCount() == 0)
        return rows;
    // The first member is taken by position, and non-object array elements are skipped.
    const rapidjson::Value& first = document.MemberBegin()->value;
    if (first.IsObject())
        objectRow(first);
    else if (first.IsArray())
        for (const rapidjson::Value& element : first.GetArray())
            if (element.IsObject())
                objectRow(element);
    return rows;
}

// The first 200 bytes, without a character the cut left incomplete.
std::string excerptOf(const std::string& reply)
{
    std::string excerpt = reply.substr(0, 200);
    size_t lead = excerpt.size();
    while (lead > 0 && (static_cast<unsigned char>(excerpt[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0 && static_cast<unsigned char>(excerpt[lead - 1]) >= 0xC0) {
        const unsigned char c = static_cast<unsigned char>(excerpt[lead - 1]);
        // The lead byte fixes the sequence length: from 0xF0 four bytes, from 0xE0 three,
        // otherwise two. If fewer remain from the lead to the end, the partial character is cut.
        // For example, a 200-byte excerpt ending in 0xD0 has one byte there, so it shrinks to 199.
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (excerpt.size() - (lead - 1) < length)
            excerpt.resize(lead - 1);
    }
    return excerpt;
}

// Replies at random, whole and cut short: the rows read as the reply is
// parsed are those of the whole document, and a reply cut short fails alike.
TEST(JsonCall, ReplyRowsAsTheWholeDocumentGivesThem)
{
    std::mt19937 random(20260101);
    // Scalars sit at the edges of the 32-bit, 64-bit and unsigned 64-bit ranges and cover
    // fractions, exponents, escapes, raw UTF-8 and a surrogate pair.
    const char* scalars[] = {"0", "-0", "5", "-12", "2147483648", "-2147483649", "4294967296", "9223372036854775807",
                             "9223372036854775808", "18446744073709551615", "1.5", "1e2", "-3E-2", "true", "false",
                             "null", "\"s\"", "\"\"", "\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u00e9\\u0416\"",
                             "\"Иван\"", "\"\\ud83d\\ude00\""};
    const char* names[] = {"a", "b", "A", "o'k", "", "Иван", "x\\ty"};
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        // Beyond depth 3 only scalars are drawn, so at most four container levels nest; otherwise
        // half the draws are scalars.
        const int kind = depth > 3 ? 0 : static_cast<int>(random() % 4);
        if (kind == 0 || kind == 1)
            return scalars[random() % std::size(scalars)];
        const bool object = kind == 2;
        std::string text = object ? "{" : "[";
        // Up to three members, joined by commas with or without spaces around them.
        for (size_t n = random() % 4; n > 0; --n) {
            if (text.size() > 1)
                text += random() % 2 ? "," : " , ";
            if (object)
                text += std::string("\"") + names[random() % std::size(names)] + "\":";
            text += value(depth + 1);
        }
        return text + (object ? "}" : "]");
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string whole = value(0);
        // Each document is tried whole and cut at a random length up to its full size. A cut that
        // fails must fail with the same message and excerpt. A cut that still parses, such as
        // "-12" cut to "-1", must give the same rows.
        for (const std::string& reply : {whole, whole.substr(0, random() % (whole.size() + 1))}) {
            std::string failure;
            const std::vector<ReturnedRow> expected = rowsOfTheDocument(reply, failure);
            ReturnedRows rows;
            const std::string status = evaluateJsonReply(reply, rows, English);
            EXPECT_EQ(status, failure.empty() ? "HTTP 200 OK\r\n"
                                              : "Failed to parse JSON: " + failure + "\r\nJSON:" + excerptOf(reply))
                << reply;
            EXPECT_EQ(rows.unpacked(), expected) << reply;
        }
    }
}

TEST(JsonCall, InsertStatements)
{
    const std::string rid = "00112233-4455-6677-8899-aabbccddeeff";
    // Names are lower-cased and double-quoted, with inner double quotes doubled. Values are
    // single-quoted with apostrophes doubled, and a backslash gives the E'' form with the
    // backslash doubled. A member whose name holds an apostrophe is left out, and a row left empty
    // gives nullopt.
    const struct {
        ReturnedRow row;
        std::optional<std::string> sql;
    } cases[] = {
        {{{"A", "it's"}, {"b", "5"}},
         "insert into t(RID,\"a\",\"b\") values ('" + rid + "','it''s','5')"},
        {{{"c", ""}}, "insert into t(RID,\"c\") values ('" + rid + "','')"},
        {{{"o'k", "1"}, {"d", "x"}}, "insert into t(RID,\"d\") values ('" + rid + "','x')"},
        {{{"o'k", "1"}}, std::nullopt},
        {{}, std::nullopt},
        {{{"b) select 1; --", "x\\'y"}}, "insert into t(RID,\"b) select 1; --\") values ('" + rid + "',E'x\\\\''y')"},
        {{{"Q\"x", "1"}}, "insert into t(RID,\"q\"\"x\") values ('" + rid + "','1')"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(returnedRowInsert("t", rid, c.row), c.sql);
}

TEST(JsonCall, TimeOutRule)
{
    EXPECT_EQ(jsonServiceTimeoutMs(std::nullopt), 0);
    EXPECT_EQ(jsonServiceTimeoutMs(0), 0);
    EXPECT_EQ(jsonServiceTimeoutMs(7), 7000);
    // The product is taken in long: 3000000 seconds gives 3000000000 ms, past the int range.
    // INT_MIN is multiplied as well.
    EXPECT_EQ(jsonServiceTimeoutMs(3000000), 3000000000L);
    EXPECT_EQ(jsonServiceTimeoutMs(INT_MIN), static_cast<long>(INT_MIN) * 1000);
}

TEST(JsonCall, ExchangesWithThePeer)
{
    // The local peer answers each path with the configured status and body. /empty sends none, so
    // its 204 reply parses as an empty document.
    HttpPeer peer(R"({"routes": [{"path": "/rows", "body": "{\"r\":{\"name\":\"Иван\"}}"},
                   {"path": "/bad", "body": "Иван"},
                   {"path": "/empty", "status": 204},
                   {"path": "/fail", "status": 500, "body": "oops 'x'"},
                   {"path": "/gone", "status": 404, "body": "nope"}]})");
    const ParameterMap parameters = {{"b", {"1"}}, {"a", {"x", "y"}}};
    // A 500 reply yields its status line and body. A 404 yields the URL and then the returned
    // status. Neither keeps rows.
    const struct {
        std::string path;
        std::string status;
        std::vector<ReturnedRow> rows;
    } cases[] = {
        {"/rows", "HTTP 200 OK\r\n", {{{"name", "Иван"}}}},
        {"/bad", "Failed to parse JSON: Invalid value.\r\nJSON:Иван", {}},
        {"/empty", "Failed to parse JSON: The document is empty.\r\nJSON:", {}},
        {"/fail", "HTTP 500 Internal Server Error\r\noops 'x'", {}},
        {"/gone", peer.base() + "/gone" + "\r\nService method returned status: HTTP 404", {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        ReturnedRows rows;
        EXPECT_EQ(xp_call_json_service_inner(peer.base() + c.path, "X-A: 1", 5000, ServiceTls{}, parameters, rows,
                                             English),
                  c.status)
            << c.path;
        EXPECT_EQ(rows.unpacked(), c.rows) << c.path;
        const HttpPeerRequest request = peer.request(n++).value_or(HttpPeerRequest{});
        // Every path got the same body; at 23 bytes, it sets the Content-Length checked below.
        EXPECT_EQ(request.body, R"({"a":["x","y"],"b":"1"})");
        const std::vector<std::string> lines = requestLines(request);
        EXPECT_EQ(lines.front(), "POST " + c.path + " HTTP/1.1");
        // Lines from the fourth on are the caller's header, the JSON type and the length. "X-A:
        // 1" has two spaces because the parsed value keeps the space after the colon.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
                  (std::vector<std::string>{"X-A:  1", "Content-Type: application/json", "Content-Length: 23"}));
    }
    RefusingPort refusing;
    ReturnedRows rows;
    // Only the start of the status is compared, via rfind at position 0.
    EXPECT_EQ(xp_call_json_service_inner(refusing.url(), "", 5000, ServiceTls{}, {}, rows, English)
                  .rfind(refusing.url() + "\r\nFailed to connect to service\r\nCouldn't connect to server", 0),
              0u);
}
