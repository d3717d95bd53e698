// The two pad files in the extension's directory: the main pad
// replacepad.txt, only read, and the user pad userreplacepad.txt, read first
// and kept by padWithRule.
#pragma once

#include <string>

// "<dir>/userreplacepad.txt" and "<dir>/replacepad.txt".
std::string userPadPath(const std::string& dir);
std::string mainPadPath(const std::string& dir);

// The user pad, a line feed, the main pad, a line feed (a missing or
// unreadable pad contributes only its line feed).
std::string workingPad(const std::string& dir);

// Adds the rule to the user pad (or empties it for "#clear#") and replaces
// the file whole. Adds of several backends are serialised by an exclusive
// lock on the directory the pad lies in (files/directory_lock.h; that of a
// link's target), and workingPad reads under it shared: readers see the old
// or the new pad, also where it is rewritten in place, and a pad whose
// rewrite in place was killed reads as its redo record holds it, which the
// next add first finishes (files/whole_file.h). false when the pad was left
// as it was.
bool addUserPadRule(const std::string& dir, const std::string& rule);
