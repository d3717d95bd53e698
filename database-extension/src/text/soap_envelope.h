// SOAP 1.1 request envelopes and reading the result element of a reply.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Namespace of the services' methods, written on every method element.
extern const char* const kSoapServiceNamespace;

class SoapEnvelopeGenerator {
public:
    std::string methodName;
    std::vector<std::pair<std::string, std::string>> parameters;

    // The complete request: prologue, method element with one child per
    // parameter (names and values escaped, method name as given), closing tags.
    std::string Generate() const;

    // Decoded text of the first <tag>...</tag> (exact bytes of the tags), or "".
    static std::string GetSoapTagValue(const std::string& reply, const std::string& tag);

    // Escapes & < > and the double quote; an apostrophe stays one, or is
    // doubled when the text goes between apostrophes in SQL.
    static std::string XmlEncode(const std::string& text, bool doubleApostrophes);
};
