// Running server work that may fail without ending the SQL function.
#pragma once

#include <functional>
#include <string>

// Runs `body` in an internal subtransaction on the backend's thread. A
// server error inside it rolls the subtransaction back and gives false (its
// message in `*message` when given); the server's cancel, time-out or
// termination and any other exception roll back too and go on. True once the
// subtransaction is released.
bool runInSubTransaction(const std::function<void()>& body, std::string* message = nullptr);
