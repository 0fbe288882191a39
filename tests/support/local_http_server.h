#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: the handler decides every answer, and
// every request is recorded. Connections are kept alive like a real tile server's.
class LocalHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query
        std::map<std::string, std::string> headers;  // names lower-cased
        std::vector<std::string> header_lines;       // as received, in order
    };
    struct Response {
        int status = 200;
        std::string content_type = "application/octet-stream";
        QByteArray body;
        int delay_ms = 0;          // wait before answering
        bool never_answer = false; // keep the connection open and say nothing
        // Writes the whole answer to the socket itself (for answers no honest server gives);
        // the connection is closed afterwards.
        std::function<void(int fd, const std::atomic<bool>& stopping)> raw;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer();

    int port() const { return port_; }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    std::vector<Request> requests() const;
    int count(const std::string& target) const;
    void set_handler(Handler handler);
    void stop();

private:
    void accept_loop();
    void serve(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Request> requests_;
    std::vector<int> client_fds_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Sends every byte unless the peer goes away; false then.
bool send_all(int fd, const char* data, size_t size);

// Encodes a solid-colour image of the given size (format "PNG" or "JPG").
QByteArray encoded_image(int width, int height, unsigned rgba, const char* format = "PNG");

// Encodes an image as Qt writes it (format "PNG" or "JPG").
QByteArray encoded(const QImage& image, const char* format = "PNG");
