/*
 * These tests check the SOAP envelope generator byte for byte, its XML encoder in both apostrophe
 * modes, and its reader that pulls one result tag's text out of a reply. An envelope is a fixed
 * prologue, then the method element with the service namespace, then one child per parameter in
 * insertion order, then the closing tags. Parameter names and values are escaped, while the method
 * name is written as given.
 */
#include <gtest/gtest.h>

#include "text/soap_envelope.h"

namespace {

const std::string kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";

TEST(SoapEnvelope, ExactEnvelopes)
{
    // The length guards the prologue literal against accidental edits.
    ASSERT_EQ(kPrologue.size(), 218u);
    const std::string ns = kSoapServiceNamespace;
    // The namespace must end in a slash, as the expected envelopes use it verbatim.
    ASSERT_EQ(ns.back(), '/');

    SoapEnvelopeGenerator empty;
    empty.methodName = "GetServiceInfo";
    EXPECT_EQ(empty.Generate(),
              kPrologue + "<GetServiceInfo xmlns=\"" + ns + "\"></GetServiceInfo></soap:Body></soap:Envelope>");

    SoapEnvelopeGenerator macro;
    macro.methodName = "ExecuteMacro";
    macro.parameters = {{"data", "a<b"}};
    EXPECT_EQ(macro.Generate(), kPrologue + "<ExecuteMacro xmlns=\"" + ns +
                                    "\"><data>a&lt;b</data></ExecuteMacro></soap:Body></soap:Envelope>");

    SoapEnvelopeGenerator odd;
    odd.methodName = "M<x";
    // Duplicate names are kept in order, and an empty value still yields an open and close tag
    // pair.
    odd.parameters = {{"n<1", "&'<"}, {"dup", ""}, {"dup", "\"q\""}};
    EXPECT_EQ(odd.Generate(), kPrologue + "<M<x xmlns=\"" + ns +
                                  "\"><n&lt;1>&amp;'&lt;</n&lt;1><dup></dup><dup>&quot;q&quot;</dup></M<x>"
                                  "</soap:Body></soap:Envelope>");
}

// Both modes escape &, <, > and the double quote. Only the second flag changes the apostrophe: it
// is kept in one mode and doubled in the other.
TEST(SoapEnvelope, XmlEncodeBothApostropheModes)
{
    const struct {
        std::string in;
        const char* single;
        const char* doubled;
    } cases[] = {
        {"&'<", "&amp;'&lt;", "&amp;''&lt;"},
        {"a>\"b\"", "a&gt;&quot;b&quot;", "a&gt;&quot;b&quot;"},
        {"plain text", "plain text", "plain text"},
        {"", "", ""},
        {std::string("x\0y", 3), "", ""},
    };
    for (const auto& c : cases) {
        // An embedded NUL cannot appear in a const char* expectation, so that case is compared
        // with its own input.
        if (c.in.size() == 3 && c.in[1] == '\0') {
            EXPECT_EQ(SoapEnvelopeGenerator::XmlEncode(c.in, false), c.in); // every byte is copied
            continue;
        }
        EXPECT_EQ(SoapEnvelopeGenerator::XmlEncode(c.in, false), c.single) << c.in;
        EXPECT_EQ(SoapEnvelopeGenerator::XmlEncode(c.in, true), c.doubled) << c.in;
    }
}

// Only a bare opening tag counts, so a tag with attributes is skipped. The value runs to the first
// closing tag, which means a nested tag of the same name ends at the inner close. A missing,
// self-closing or unclosed tag gives "". Only &amp;, &lt;, &gt; and &quot; are decoded, once each.
// Other entities, CDATA and cut entities are kept as they are.
TEST(SoapEnvelope, TagValueOfReplies)
{
    const struct {
        const char* reply;
        const char* value;
    } cases[] = {
        {"<r><XResult>ok</XResult></r>", "ok"},
        {"<r><Other>ok</Other></r>", ""},
        {"<r><XResult/></r>", ""},
        {"<r><XResult>never closed</r>", ""},
        {"<XResult a=\"1\">skipped</XResult><XResult>plain</XResult>", "plain"},
        {"<XResult>first</XResult><XResult>second</XResult>", "first"},
        {"<XResult>&amp;&lt;&gt;&quot;</XResult>", "&<>\""},
        {"<XResult>&amp;lt;</XResult>", "&lt;"},
        {"<XResult>it&apos;s &#65;</XResult>", "it&apos;s &#65;"},
        {"<XResult>cut &am</XResult>", "cut &am"},
        {"<XResult>end &</XResult>", "end &"},
        {"<XResult>&quot</XResult>", "&quot"},
        {"<XResult><![CDATA[x]]><i>y</i></XResult>", "<![CDATA[x]]><i>y</i>"},
        {"<XResult><XResult>in</XResult>out</XResult>", "<XResult>in"},
        {"<XResult></XResult>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SoapEnvelopeGenerator::GetSoapTagValue(c.reply, "XResult"), c.value) << c.reply;
}

} // namespace
