/*
 * Builds SOAP request texts and reads one element's text back out of a reply by plain string
 * search, without an XML parser. Generate wraps a method element and its escaped parameter
 * children between a fixed prologue and epilogue. GetSoapTagValue finds the first matching open
 * and close tags and turns the four entities XmlEncode writes, for & < > and the double quote,
 * back into their characters.
 */
#include "text/soap_envelope.h"

#include <cstring>

const char* const kSoapServiceNamespace = "http://services.velto.example/qarn/";

namespace {

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<soap:Envelope"
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Body>";
// Pins the prologue's length, so that any edit to its text is caught at compile time.
static_assert(kPrologue.size() == 218);

constexpr std::string_view kEpilogue = "</soap:Body></soap:Envelope>";

struct Entity {
    std::string_view text;
    char character;
};

constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};

std::string decodeEntities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        i = amp + 1;
        // An & that begins none of the entities is kept as it is, and scanning goes on just after
        // it. For example, "a&b" stays "a&b" and "&lt;x" becomes "<x".
        char decoded = '&';
        for (const Entity& e : kEntities) {
            // substr clamps at the end of the text, so a tail shorter than the entity compares
            // unequal instead of reading past the end.
            if (text.substr(amp, e.text.size()) == e.text) {
                decoded = e.character;
                i = amp + e.text.size();
                break;
            }
        }
        out += decoded;
    }
    return out;
}

} // namespace

std::string SoapEnvelopeGenerator::Generate() const
{
    std::string out;
    out.reserve(kPrologue.size());
    out.append(kPrologue);
    // The method name is written unescaped, unlike the parameter names and values.
    out += "<" + methodName + " xmlns=\"" + kSoapServiceNamespace + "\">";
    for (const auto& [name, value] : parameters) {
        // False keeps apostrophes single, since this text is XML and not an SQL literal.
        const std::string tag = XmlEncode(name, false);
        out += "<" + tag + ">" + XmlEncode(value, false) + "</" + tag + ">";
    }
    out += "</" + methodName + ">";
    out.append(kEpilogue);
    return out;
}

std::string SoapEnvelopeGenerator::GetSoapTagValue(const std::string& reply, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    // Only the exact tag text matches, so a tag carrying attributes or a namespace prefix is not
    // found. The first closing tag after the opening one ends the value.
    size_t start = reply.find(open);
    if (start == std::string::npos)
        return {};
    start += open.size();
    size_t end = reply.find(close, start);
    if (end == std::string::npos)
        return {};
    return decodeEntities(std::string_view(reply).substr(start, end - start));
}

std::string SoapEnvelopeGenerator::XmlEncode(const std::string& text, bool doubleApostrophes)
{
    std::string out;
    // Reserves a third extra as room for escapes; longer results still grow as needed.
    out.reserve(text.size() + text.size() / 3);
    size_t i = 0;
    while (i < text.size()) {
        size_t special = text.find_first_of("&<>\"'", i);
        if (special == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        out.append(text, i, special - i);
        switch (text[special]) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // find_first_of stops only on the five listed characters, so the default case is the
        // apostrophe.
        default: out += doubleApostrophes ? "''" : "'"; break;
        }
        i = special + 1;
    }
    return out;
}
