// User-facing message texts in the four languages of the application.
#pragma once

#include <string>

enum Language { Russian = 0, Spanish = 1, Tajik = 2, English = 3 };

constexpr int kMessageCount = 39;

// The text of message `id` in `language`; "" for an unknown language or id.
std::string getLocalString(Language language, int id);
