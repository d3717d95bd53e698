// Texts of the signing server's line protocol.
#include <gtest/gtest.h>

#include "sign/line_protocol.h"
#include "text/text_cut.h"

namespace {

TEST(LineProtocol, ServerAddress)
{
    // Without a port 3847 is used. An http or https prefix in any letter case is dropped, along
    // with text before it. A non-numeric port reads as 0, and 70000 keeps its low 16 bits, 70000 -
    // 65536 = 4464.
    const struct {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"signhost", "signhost", 3847},
        {"signhost:8000", "signhost", 8000},
        {"http://signhost:8000", "signhost", 8000},
        {"https://signhost", "signhost", 3847},
        {"HTTP://signhost:8000", "signhost", 8000},
        {"signhost:abc", "signhost", 0},
        {"signhost:70000", "signhost", 70000 & 0xFFFF},
        {"x http://signhost:12", "signhost", 12},
    };
    for (const auto& c : cases) {
        const ServerAddress a = parseServerAddress(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

TEST(LineProtocol, DottedBodiesAndParameterLines)
{
    // A line starting with a dot gains another, so the closing "." line stays distinct. The body
    // always ends with CRLF, a dot and CRLF, even when empty.
    EXPECT_EQ(dottedBody(""), "\r\n.\r\n");
    EXPECT_EQ(dottedBody(".a"), "..a\r\n.\r\n");
    EXPECT_EQ(dottedBody("a\r\n.b\r\n..c"), "a\r\n..b\r\n...c\r\n.\r\n");
    // Whitespace-only text gives no lines. Trailing spaces and '\r' are trimmed and each line ends
    // in CRLF. Two blank lines here come out as one, a trailing newline adds none, and a leading
    // newline stays inside the first line.
    EXPECT_EQ(parameterLines(""), std::vector<std::string>{});
    EXPECT_EQ(parameterLines(" \r\n\t"), std::vector<std::string>{});
    EXPECT_EQ(parameterLines("A=1 \r\nB=2\n\n\nC\n"), (std::vector<std::string>{"A=1\r\n", "B=2\r\n", "\r\n", "C\r\n"}));
    EXPECT_EQ(parameterLines("\nA"), (std::vector<std::string>{"\nA\r\n"}));
}

TEST(LineProtocol, VersionCheck)
{
    // The version is compared component by component, up to four, with a comma read like a dot. A
    // lower version is Outdated, 3.0 against 2.0 is Unsupported, and 2.5 or extra trailing
    // components are Accepted. A bare version without a product name works too.
    const struct {
        const char* required;
        const char* greeting;
        VersionCheck expected;
    } cases[] = {
        {"2.0", "SIGNSERVER 1.9", VersionCheck::Outdated},
        {"2.0", "SIGNSERVER 3.0", VersionCheck::Unsupported},
        {"2.0", "SIGNSERVER 2.5", VersionCheck::Accepted},
        {"2.0", "SIGNSERVER 2.0", VersionCheck::Accepted},
        {"2.0", "SIGNSERVER 2.0.1", VersionCheck::Accepted},
        {"2,1", "S 2.0", VersionCheck::Outdated},
        {"1.2.3.4", "S 1.2.3.3", VersionCheck::Outdated},
        {"1.2.3.4", "S 1.2.3.4.0", VersionCheck::Accepted},
        {"1.2.3.4.9", "S 1.2.3.4.1", VersionCheck::Accepted}, // a fifth component is not compared
        {"2.0", "2.0", VersionCheck::Accepted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkServerVersion(c.required, c.greeting), c.expected) << c.required << " / " << c.greeting;
    // Without the third argument the texts are Russian; true gives English.
    EXPECT_EQ(versionErrorText(VersionCheck::Outdated, "S 1"),
              "Установлена устаревшая версия S 1.\nОбратитесь к администратору сети.");
    EXPECT_EQ(versionErrorText(VersionCheck::Unsupported, "S 3"),
              "Установлена неподдерживаемая версия S 3.\nОбратитесь к администратору сети.");
    EXPECT_EQ(versionErrorText(VersionCheck::Outdated, "S 1", true),
              "An outdated version is installed: S 1.\nContact the network administrator.");
    EXPECT_EQ(versionErrorText(VersionCheck::Unsupported, "S 3", true),
              "An unsupported version is installed: S 3.\nContact the network administrator.");
}

TEST(LineProtocol, SubjectNames)
{
    // The organisation is the text after orgKey and '=', up to the next '=' or the end. The owner
    // is found the same way with ownerKey. An empty key or a value with no key before it gives an
    // empty field.
    const struct {
        const char* subject;
        const char* orgKey;
        const char* ownerKey;
        const char* organisation;
        const char* owner;
    } cases[] = {
        {"O=Acme= CN=Ivan", "O", "CN", "Acme", "Ivan"},
        {"O=Acme= CN=Ivan= X", "O", "CN", "Acme", "Ivan"},
        {"O=Acme", "O", "CN", "Acme", ""},     // no closing '=': to the end, owner searched from 0
        {"CN=Ivan", "O", "CN", "", ""},        // the owner key is compared from one byte in
        {"XCN=Ivan", "O", "CN", "", "Ivan"},
        {"O=Acme= CN=Ivan", "", "CN", "", ""}, // an empty key gives nothing
        {"O=Acme= CN=Ivan", "O", "", "Acme", ""},
        {"=x", "O", "CN", "", ""},
    };
    for (const auto& c : cases) {
        const SubjectNames n = parseSubject(c.subject, c.orgKey, c.ownerKey);
        EXPECT_EQ(n.organisation, c.organisation) << c.subject;
        EXPECT_EQ(n.owner, c.owner) << c.subject;
    }
}

// Windows-1251 as the database takes it in these tests: a NUL, the byte
// 0x98 and the letter "ё" (0xB8, standing for one the database lacks) are
// no text; Cyrillic capitals become lower-case Latin, to tell the converted
// text from the bytes.
std::optional<std::string> testDatabaseText(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0 || c == 0x98 || c == 0xB8)
            return std::nullopt;
        // Under this mapping 0xC0 and 0xC1 become "a" and "b", the 'ab' the plan below expects.
        out += c >= 0xC0 && c < 0xE0 ? static_cast<char>('a' + (c - 0xC0) % 26) : static_cast<char>(c);
    }
    return out;
}

TEST(LineProtocol, ResultLinesBecomeStatements)
{
    const std::string rid = "r";
    // The plan matches line names against this lower-case column list and converts names and
    // values with testDatabaseText.
    const ResultTexts texts{testDatabaseText, {"checkchain", "weird \"name\"", "subjectsn"}};
    // Lines are "Name: value", and names match columns regardless of case. The first line for a
    // column wins, so "CheckChain: second" is dropped; lines without a colon and unknown names are
    // dropped too.
    const std::optional<ResultPlan> plan =
        planResultLines("CHECKCHAIN: O'K\r\nno colon\r\nHTML: <it's>\r\nSubject: O=A'B= CN=<C>\r\n"
                        "Weird \"Name\": &\r\nUnknown: x\r\nCheckChain: second\r\nSUBJECTSN: \xC0\xC1",
                        rid, 5, "O", "CN", texts);
    ASSERT_TRUE(plan);
    // In the HTML value an apostrophe becomes a double quote.
    EXPECT_EQ(plan->html, "<it\"s>");
    const std::string key = " WHERE rid = 'r' AND id = 5";
    // Subject yields one statement each for organisation and owner, before one statement for all
    // column lines. Column names are double-quoted with inner quotes doubled. In column values an
    // apostrophe becomes two double quotes and "&" becomes &amp;, while the owner has "<" and ">"
    // escaped.
    EXPECT_EQ(plan->statements,
              (std::vector<std::string>{
                  "UPDATE dbo.SYS_SIGN SET ORGANIZATIONNAME =  'A''B'" + key,
                  "UPDATE dbo.SYS_SIGN SET SUBJECTNAME =  '&lt;C&gt;'" + key,
                  "UPDATE dbo.SYS_SIGN SET \"checkchain\" =  'O\"\"K',\"weird \"\"name\"\"\" =  '&amp;',"
                  "\"subjectsn\" =  'ab' WHERE rid = 'r' AND id =5",
              }));
    // Without a column line no statement is queued.
    EXPECT_TRUE(planResultLines("", rid, 1, "O", "CN", texts)->statements.empty());
    EXPECT_TRUE(planResultLines("HTML: x", rid, 1, "O", "CN", texts)->statements.empty());
    // Names that are no text, or whose text is no column, are left out with
    // their values; a value that is no text refuses the reply.
    using namespace std::string_literals;
    // "\xC0: x" converts to the name "a", which is no column, so it is dropped like names that
    // fail to convert.
    for (const std::string& left : {"A\x98: \x98"s, "a\0b: x"s, "\xB8: x"s, "\xC0: x"s})
        EXPECT_EQ(planResultLines("CHECKCHAIN: OK\r\n" + left, rid, 1, "O", "CN", texts)->statements,
                  std::vector<std::string>{"UPDATE dbo.SYS_SIGN SET \"checkchain\" =  'OK' WHERE rid = 'r' AND id =1"})
            << left;
    // A value that fails to convert refuses the whole reply in HTML and Subject lines too, not
    // only in column lines.
    for (const std::string& refused : {"SUBJECTSN: a\x98"s, "SUBJECTSN: a\0b"s, "HTML: \xB8"s, "Subject: O=\xB8"s})
        EXPECT_FALSE(planResultLines("CHECKCHAIN: OK\r\n" + refused, rid, 1, "O", "CN", texts)) << refused;
}

TEST(TextCut, CutsOnCharacterBoundaries)
{
    // cutUtf8 returns the longest prefix of at most max bytes that ends on a character boundary.
    // "€" is three bytes, so a limit of 2 leaves nothing.
    const struct {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"aЖ", 2, "a"},
        {"aЖ", 3, "aЖ"},
        {"€x", 2, ""},
        {"€x", 3, "€"},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutUtf8(c.text, c.max), c.expected) << c.text << " " << c.max;
}

} // namespace
