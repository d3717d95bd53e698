// Declension of words and phrases by ending-replacement rules kept in pads:
// lines "ending|form 2|form 3|...", compared byte for byte. Pure text work;
// the pad files themselves are read and written by pad_files.h.
#pragma once

#include <string>

// Longest declined phrase returned; a longer one comes back as "".
constexpr size_t kMaxDeclinedBytes = 8000;
// The rule text that empties the user pad.
constexpr const char* kClearPadCommand = "#clear#";

// The whole content of the file, byte for byte; "" when it cannot be opened
// (a directory reads as "").
std::string load_file(const std::string& path);

// Replaces the word's ending by the form the first matching line of `pad`
// gives for case number `caseNumber` (form k for case k + 1). 1 when a rule
// applied, 0 when the word is unchanged. The pad is only read: a phrase's
// words share it.
int sklon_word(std::string& word, int caseNumber, const std::string& pad);

// Declines every word of the phrase; separator runs stay as they are. ""
// when the result would exceed kMaxDeclinedBytes. Both this and sklon_word
// throw WorkStopped when the thread's stop poll asks to stop.
std::string declinePhrase(const std::string& phrase, int caseNumber, const std::string& pad);

// The user pad after adding `rule` (or emptying it for kClearPadCommand):
// rules ordered by descending position of their first "|", a rule with the
// same ending replaced in place, equal lengths in order of addition.
std::string padWithRule(const std::string& pad, const std::string& rule);
