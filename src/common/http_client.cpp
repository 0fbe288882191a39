/*
 * Performs one blocking HTTP GET with libcurl on the calling thread and reports the outcome in the
 * response instead of throwing. Each thread keeps its own curl handle between calls; the options
 * are set afresh every time, and callbacks enforce the size cap and poll for cancellation.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <memory>

namespace {

// Cleans up when its thread ends. An easy handle must not be used by two threads at once, hence
// one per thread.
struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle()
    {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

struct Sink {
    QByteArray* body;
    size_t limit;
    bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The cap is inclusive: with a limit of 1000 and 900 bytes held, 100 more fit and 101 do not.
    // Returning 0 for a non-empty piece makes curl abort, and the flag records why.
    if (size_t(sink->body->size()) + n > sink->limit) {
        sink->overflow = true;
        return 0;
    }
    sink->body->append(data, qsizetype(n));
    return n;
}

int ask_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* cancelled = static_cast<const std::function<bool()>*>(user);
    // A non-zero result makes curl abort the transfer.
    return (*cancelled)() ? 1 : 0;
}

}  // namespace

HttpResponse http_get(const HttpRequest& request)
{
    thread_local Handle handle;
    HttpResponse response;
    CURL* curl = handle.curl;
    if (!curl) {
        response.error = QStringLiteral("HTTP client unavailable");
        return response;
    }
    // Drops the previous request's options, including pointers to its dead locals, but keeps live
    // connections for reuse.
    curl_easy_reset(curl);
    const QByteArray url = request.url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    // "No byte for this long" ends the transfer: a wait-for-data limit, not a total one.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds, so 1500 ms becomes 2. The floor of 1 matters because 0 would
    // switch the limit off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (request.data_timeout_ms + 999) / 1000));
    if (request.total_timeout_ms > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    // A stated length over the cap is refused before any of the body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (!request.user_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());

    struct curl_slist* headers = nullptr;
    for (const std::string& h : request.headers)
        headers = curl_slist_append(headers, h.c_str());
    // Curl does not copy the list, so it must outlive the transfer; the guard frees it on every
    // return.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    Sink sink{&response.body, request.max_body_bytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    if (request.cancelled) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ask_cancelled);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.cancelled);
        // Curl skips the progress callback unless this is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    // The handle outlives this call, so it must let go of the list before the guard frees it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    if (rc != CURLE_OK) {
        response.error = sink.overflow ? QStringLiteral("response too large") : QString::fromUtf8(curl_easy_strerror(rc));
        response.body.clear();
        return response;
    }
    // Means only that the exchange completed: a 404 also arrives here, so callers must check
    // status too.
    response.transport_ok = true;
    return response;
}
