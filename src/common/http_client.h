#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <vector>

// A blocking HTTP GET on libcurl. Each thread keeps its own handle, so connections to the
// same server are reused across calls on that thread.
struct HttpRequest {
    QString url;
    std::vector<std::string> headers;  // "Name: value"
    std::string user_agent;            // empty: none
    long connect_timeout_ms = 10000;
    long data_timeout_ms = 10000;      // longest wait for more data
    // Longest time for the whole transfer: a server trickling a few bytes a second never
    // trips the wait for data, so this ends it.
    long total_timeout_ms = 30000;
    size_t max_body_bytes = 32u << 20;
    bool follow_redirects = true;
    // Asked while the transfer runs (about once a second, and on every block of data): true
    // ends it at once as a failure.
    std::function<bool()> cancelled;
};

struct HttpResponse {
    bool transport_ok = false;  // a response arrived completely
    long status = 0;
    QByteArray body;
    QString error;  // transport error text when !transport_ok

    bool ok_status() const { return transport_ok && status >= 200 && status < 400; }
};

HttpResponse http_get(const HttpRequest& request);
