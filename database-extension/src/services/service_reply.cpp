/*
 * Builds the tests and failure texts shared by the outbound service calls. Each exchange-failure
 * text starts with the place, then CR LF and a message in the caller's language, and ends with the
 * error buffer when one is present.
 */
#include "services/service_reply.h"

#include "text/database_text.h"

bool isSoapAddress(const std::string& address)
{
    // The test is case-sensitive, so "s.ASMX" means form mode, and so does the bare four-byte
    // "asmx".
    return address.size() > 4 && address.compare(address.size() - 4, 4, "asmx") == 0;
}

bool isSuccessStatus(long status)
{
    return status == 200 || status == 204;
}

std::string errorBufferTail(const HttpResponse& response)
{
    return response.errorBuffer.empty() ? std::string() : "\r\n" + response.errorBuffer;
}

std::string transferFailureText(const std::string& where, const HttpResponse& response, Language language)
{
    return where + "\r\n" + getLocalString(language, 11) + "\r\n" + response.codeText + errorBufferTail(response);
}

std::string unstorableReplyText(const std::string& where, Language language)
{
    return where + "\r\n" + getLocalString(language, 8);
}

std::string quotedErrorBody(const std::string& body, Language language)
{
    // Either the whole body or message 8; a body is never cut short.
    return databaseHolds(body) ? body : getLocalString(language, 8);
}

std::string rowsNotStoredText(size_t notStored, size_t rows, Language language)
{
    return getLocalString(language, 12) + " " + std::to_string(notStored) + "/" + std::to_string(rows);
}

std::string statusFailureText(const std::string& where, const HttpResponse& response, Language language)
{
    return where + "\r\n" + getLocalString(language, 10) + " HTTP " + std::to_string(response.status) +
           errorBufferTail(response);
}
