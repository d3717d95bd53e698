// The signing-server check of a request's signatures (backend thread).
#pragma once

#include <string>

#include "sign/line_socket.h"

// Set from flag 0x4000 at each signature: command texts go to the dump file.
extern bool DEBUG_MODE;

// Checks every signature of the RID; 0 when every queued statement ran,
// otherwise the joined failures end the call as a server error. Null texts
// are empty.
int xp_checkdigt01_inner(const char* rid, const char* server, const char* timeValue, int flags,
                         const char* parameters, int debugMode, const char* requiredVersion);

// Sends the command (dumped first under DEBUG_MODE); true when it failed.
bool xp_checkdigt01_inner_helper(Sock& socket, const std::string& command);
