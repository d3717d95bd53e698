// Test knobs of the audit-library stand-in, read from the environment at
// every call so a test can change them between calls:
//   TORVIK_AUD_STUB_DB    text file holding the audit database
//   TORVIK_AUD_STUB_FAIL  comma list of calls that fail
//   TORVIK_AUD_STUB_LOG   file that gets one line per call
#pragma once

#include <string>

namespace torvik_aud_stub {

// Path of the database file, or empty when unset.
std::string database_path();
// Whether the call named `call` ("open", "put", "init", ...) is to fail.
bool should_fail(const char *call);
// Appends one line to the call log, when there is one.
void log_call(const std::string &line);
// Name as stored and logged: the default entry's empty or null name is "-".
std::string stored_name(const char *name);

}  // namespace torvik_aud_stub
