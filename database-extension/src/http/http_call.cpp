#include "http/http_call.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "pool/stop_check.h"

CurlGlobal::CurlGlobal()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlGlobal::~CurlGlobal()
{
    curl_global_cleanup();
}

namespace {

// How long the transfer waits on its sockets before it asks the thread's
// stop poll again: the client's own progress calls come only about once a
// second while nothing arrives.
constexpr int kSliceMs = 100;

// Called by the client during the transfer: a non-zero answer ends it.
int askStop(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return stopRequested() ? 1 : 0;
}

// The reply's text and its transfer.
struct ReplyTarget {
    std::string* body;
    CURL* curl;
    bool sized = false;
    size_t announced = 0; // the length the reply announced, 0 none
    bool outOfMemory = false;
};

// How much room a reply that needs `needed` bytes now takes: as much as it
// announced once an eighth of that has come, before that up to eight times
// what has come and at most an eighth of the announced length. The room
// taken is never more than eight times the bytes received (a peer's word
// alone takes none), and the last growth copies at most an eighth of the
// reply. Without an announced length the text grows by doubling.
size_t replyRoom(size_t needed, size_t announced)
{
    constexpr size_t kAhead = 8;
    if (announced < needed)
        return needed;
    if (needed >= announced / kAhead)
        return announced;
    return std::min(needed * kAhead, announced / kAhead);
}

// Appends a piece of the reply. A transfer of unknown length is stopped
// only by a write that takes fewer bytes than it got (the client's own size
// limit does not stop it): one past kMaxReplyBytes takes none. Nothing may
// be thrown into the client's C code: memory that runs out ends the
// transfer the same way.
size_t appendToReply(char* data, size_t size, size_t count, void* target)
{
    auto* reply = static_cast<ReplyTarget*>(target);
    std::string& body = *reply->body;
    if (!reply->sized) {
        reply->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(reply->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
            static_cast<uint64_t>(length) <= kMaxReplyBytes)
            reply->announced = static_cast<size_t>(length);
    }
    const size_t bytes = size * count;
    if (bytes > kMaxReplyBytes - body.size())
        return 0;
    try {
        if (body.size() + bytes > body.capacity() && reply->announced != 0)
            body.reserve(replyRoom(body.size() + bytes, reply->announced));
        body.append(data, bytes);
    } catch (const std::bad_alloc&) {
        reply->outOfMemory = true;
        return 0;
    }
    return bytes;
}

// Runs the transfer of `curl`, waiting on it in slices; the client's result.
// Throws WorkStopped (the transfer abandoned) when the stop poll asks to stop.
CURLcode performInSlices(CURL* curl)
{
    CURLM* multi = curl_multi_init();
    if (multi == nullptr)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    bool stopped = false;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
        for (int running = 1;;) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                const CURLMsg* message = curl_multi_info_read(multi, &left);
                result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
                break;
            }
            if (stopRequested()) {
                stopped = true;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
        }
        curl_multi_remove_handle(multi, curl);
    }
    curl_multi_cleanup(multi);
    if (stopped)
        throw WorkStopped();
    return result;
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
    // A transfer given up during its host lookup leaves the lookup to end on
    // its own thread instead of waiting for it.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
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

    CURLcode code = CURLE_OK;
    try {
        code = performInSlices(curl);
    } catch (const WorkStopped&) {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        throw;
    }
    curl_slist_free_all(headers);
    // A reply the memory could not hold is a failed transfer of its own
    // kind, not the client's write error.
    if (target.outOfMemory) {
        code = CURLE_OUT_OF_MEMORY;
        errorBuffer[0] = '\0';
    }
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
