// One HTTP(S) exchange through libcurl's easy interface. Safe on worker
// threads (no signals); the library's global setup stays with the caller.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// libcurl's global setup and cleanup for the lifetime of the object; create
// it on the calling thread while no worker runs.
class CurlGlobal {
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct HttpRequest {
    std::string url;
    std::optional<std::string> body; // POST with it, GET without
    std::vector<std::string> headers;
    long timeoutMs = 0; // 0: no limit
    bool verifyHost = true;
    bool verifyPeer = true;
    std::string caFile; // "" leaves the client's default
    std::string cookie; // "" sends none
};

struct HttpResponse {
    bool noHandle = false; // the client could not be created
    int code = 0;          // the client's result code; 0 transferred
    std::string codeText;  // the client's text for `code`
    std::string errorBuffer;
    long status = 0;
    std::string body;
};

// The longest reply taken: the largest text a column can hold. A longer
// one ends the transfer with the client's write error.
inline constexpr size_t kMaxReplyBytes = size_t{1} << 30;

// Speaks HTTP and HTTPS only; follows no redirect. Throws WorkStopped when
// the calling thread's stop poll ended the transfer.
HttpResponse httpPerform(const HttpRequest& request);

// Whether the text may stand in a header line as it is: a CR or LF in it
// would end the line early and start another of the sender's making.
bool fitsHeaderLine(const std::string& text);

// ASCII letters, digits and "-._~" kept, every other byte as %XX.
std::string PercentEncode(const std::string& text);
