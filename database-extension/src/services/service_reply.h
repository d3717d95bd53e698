// What the outbound service calls (macro call, JSON service, messaging
// service) share: the choice of SOAP by address and the texts of a failed
// exchange, in the caller's language.
#pragma once

#include <cstddef>
#include <string>

#include "http/http_call.h"
#include "settings/messages.h"

// SOAP when the address is longer than four bytes and ends in exactly "asmx".
bool isSoapAddress(const std::string& address);

// 200 and 204 count as an answer.
bool isSuccessStatus(long status);

// CR LF and the client's error buffer, or "" when the buffer is empty.
std::string errorBufferTail(const HttpResponse& response);

// "<where>" CR LF "<message 11>" CR LF "<client's text>" [CR LF buffer]
std::string transferFailureText(const std::string& where, const HttpResponse& response, Language language);

// "<where>" CR LF "<message 10> HTTP <status>" [CR LF buffer]
std::string statusFailureText(const std::string& where, const HttpResponse& response, Language language);

// "<where>" CR LF "<message 8>": an answer the database cannot hold
// (text/database_text.h).
std::string unstorableReplyText(const std::string& where, Language language);

// A status-500 body as an error text quotes it: the body, or message 8 when
// the database cannot hold it. Backend thread only.
std::string quotedErrorBody(const std::string& body, Language language);

// "<message 12> <not stored>/<rows>": how many rows of an answer were not
// stored.
std::string rowsNotStoredText(size_t notStored, size_t rows, Language language);
