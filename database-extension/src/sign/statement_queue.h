// Running the statements a signature check has queued (backend thread).
#pragma once

#include <string>
#include <vector>

// Runs each statement in its own subtransaction; a rejected one, or one with
// a negative result code, is appended to `failures`.
void runStatements(const std::vector<std::string>& statements, std::vector<std::string>& failures);
// Runs a statement whose outcome nobody reports (debug rows and the like).
void runUnreported(const std::string& sql);
// Ends the SQL function with a server error of the failures, each followed
// by CR LF; returns when there are none.
void raiseFailures(const std::vector<std::string>& failures);
