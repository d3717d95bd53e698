#include "http/http_call.h"

#include <curl/curl.h>

#include <cstdint>

#include "pool/stop_check.h"

CurlGlobal::CurlGlobal()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlGlobal::~CurlGlobal()
{
    curl_global_cleanup();
}

// A transfer of unknown length is stopped only by a write that takes fewer
// bytes than it got: the client's own size limit does not stop it.
size_t WriteResponseCallback(char* data, size_t size, size_t count, void* reply)
{
    auto* body = static_cast<std::string*>(reply);
    const size_t bytes = size * count;
    if (bytes > kMaxReplyBytes - body->size())
        return 0;
    body->append(data, bytes);
    return bytes;
}

namespace {

// The reply's text and its transfer: a reply that announces its length has
// its room taken once, not grown by doubling (which holds up to three times
// its size while it grows).
struct ReplyTarget {
    std::string* body;
    CURL* curl;
    bool sized = false;
};

size_t appendToReply(char* data, size_t size, size_t count, void* target)
{
    auto* reply = static_cast<ReplyTarget*>(target);
    if (!reply->sized) {
        reply->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(reply->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<uint64_t>(length) <= kMaxReplyBytes)
            reply->body->reserve(static_cast<size_t>(length));
    }
    return WriteResponseCallback(data, size, count, reply->body);
}

// Called by the client during the transfer, at least about once a second
// while nothing arrives: a non-zero answer ends the transfer.
int askStop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return stopRequested() ? 1 : 0;
}

} // namespace

bool fitsHeaderLine(const std::string& text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

HttpResponse httpPerform(const HttpRequest& request)
{
    HttpResponse response;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        response.noHandle = true;
        return response;
    }
    char errorBuffer[CURL_ERROR_SIZE] = "";
    response.body.reserve(4096);
    curl_slist* headers = nullptr;
    for (const std::string& h : request.headers)
        headers = curl_slist_append(headers, h.c_str());

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, askStop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    ReplyTarget target{&response.body, curl};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, request.verifyHost ? 2L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, request.verifyPeer ? 1L : 0L);
    if (!request.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (headers != nullptr)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!request.cookie.empty())
        curl_easy_setopt(curl, CURLOPT_COOKIE, request.cookie.c_str());

    const CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    response.code = static_cast<int>(code);
    response.codeText = curl_easy_strerror(code);
    response.errorBuffer = errorBuffer;
    if (code == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    else
        std::string().swap(response.body); // a cut-off reply is never read
    curl_easy_cleanup(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK)
        throw WorkStopped();
    return response;
}
