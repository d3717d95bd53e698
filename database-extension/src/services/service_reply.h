// What the outbound service calls (macro call, JSON service, messaging
// service) share: the choice of SOAP by address and the texts of a failed
// exchange, in the caller's language.
#pragma once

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

// "<where>" CR LF "<message 8>": an answer that is no text the database can
// store (storable_text.h).
std::string unstorableReplyText(const std::string& where, Language language);

// A status-500 body as an error text quotes it: the body, or message 8 when
// the database cannot store it.
std::string quotedErrorBody(const std::string& body, Language language);
