// The server's side of database text (text/database_text.h): its own
// conversions, put in force when the module is loaded, and the way back from
// database text to the UTF-8 that peers are sent. Backend thread only.
#pragma once

#include <string>

#include "frame/pg_frame.h"

// The database text as UTF-8. In an SQL_ASCII database the bytes are taken
// for the UTF-8 they are meant to be; bytes that are none raise the server's
// error "invalid byte sequence for encoding "UTF8"".
std::string utf8FromDatabase(const std::string& text);

// A text argument as peers are sent it: UTF-8, NULL the empty text.
std::string argUtf8OrEmpty(FunctionCallInfo fcinfo, int index);
