// One signature of the JSON-service check: the request it posts and the
// statements its reply becomes. Runs on a worker thread: no server calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/messages.h"
#include "sign/sign_records.h"
#include "pool/thread_pool.h"

// Seconds to milliseconds of the check: above 3600 or negative 15 s, 0 none.
long checkTimeoutMs(int32_t seconds);

struct CheckRequest {
    std::string url;
    std::string body;
    std::string contentType;
};

// A statement a task leaves for the calling thread, in UTF-8: `sql`, or
// where the database cannot hold all that it quotes of the reply,
// `fallback`, which quotes nothing of it (the calling thread converts them;
// text/database_text.h).
struct TaskStatement {
    std::string sql;
    std::string fallback;
};

// The texts of a task are UTF-8.
class PervServiceTask : public task {
public:
    // Checks the signature. A failure of the check itself (memory that ran
    // out) leaves it unfinished, with `failure` telling why.
    void run() override;

    // The request of this signature (pure; traces not included).
    CheckRequest buildRequest() const;
    // The statement a reply of status 200 or 204 becomes; nullopt when it
    // writes nothing.
    std::optional<TaskStatement> replyStatement(const std::string& reply) const;

    std::string address;
    std::string text;
    std::string signature;
    std::string hash;
    std::string cert;
    std::string rid;
    std::string codePage;
    std::string cookies;
    std::string caFile;
    std::map<std::string, std::string> parameters;
    int32_t id = 0;
    int32_t dataType = 0;
    int32_t timeoutMs = 0;
    int32_t debugMode = 0;
    int32_t encoding = 0;
    bool verifyHost = true;
    bool checkRevoked = true;
    bool verifyPeer = true;
    bool enhanced = false;
    Language language = Russian;
    std::vector<TaskStatement> statements;
    // Whether the check ran to its end: its outcome is in `statements`.
    // A check no worker ran is unfinished too.
    bool finished = false;
    const char* failure = "The check did not complete";
    // The error statement of an unfinished check.
    TaskStatement unfinishedStatement() const;
    // The error statement of a reply the database cannot hold.
    std::string unstorableStatement() const;

private:
    void check();
    std::string errorStatement(const std::vector<std::string>& parts) const;
};
