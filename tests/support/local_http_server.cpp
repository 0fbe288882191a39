/*
 * Runs a scriptable HTTP server on loopback sockets with one accepting thread and one worker
 * thread per connection. A worker reads a request head, records the request, asks the current
 * handler for a response and sends it, then loops for the next request on the same connection. The
 * mutex guards the handler, the recorded requests and the client sockets, which test and server
 * threads share. The atomic stop flag is polled in the waiting loops, so stop() can join the
 * threads. Helpers for sending bytes and encoding images complete it.
 */
#include "support/local_http_server.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

LocalHttpServer::LocalHttpServer(Handler handler) : handler_(std::move(handler))
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the new thread uses the listening socket at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

void LocalHttpServer::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true))
        return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : client_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    // The acceptor is the only thread that adds workers, so once it is joined this vector no
    // longer changes. The mutex must not be held here, since a worker may need it to finish.
    for (auto& t : workers_)
        if (t.joinable())
            t.join();
}

void LocalHttpServer::set_handler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int LocalHttpServer::count(const std::string& target) const
{
    std::lock_guard lock(mutex_);
    return int(std::count_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.target == target; }));
}

void LocalHttpServer::accept_loop()
{
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 100 ms limit makes the loop look at the stop flag again even when nobody connects.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex_);
        client_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

// Appends to the buffer until it holds a complete request head. Returns false when the peer
// closes, the read fails or the server is stopping; an idle connection is simply waited on.
static bool read_until_blank_line(int fd, std::string& buffer, const std::atomic<bool>& stopping)
{
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (stopping)
            return false;
        if (r <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

void LocalHttpServer::serve(int fd)
{
    std::string buffer;
    while (!stopping_) {
        if (!read_until_blank_line(fd, buffer, stopping_))
            break;
        const size_t end = buffer.find("\r\n\r\n");
        std::istringstream head(buffer.substr(0, end));
        // The 4 covers the blank-line marker itself. What stays in the buffer came after the head
        // and carries over to the next round.
        buffer.erase(0, end + 4);
        Request req;
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> req.method >> req.target;
        size_t content_length = 0;
        while (std::getline(head, line)) {
            // getline splits at the line feed only, so the carriage return is still attached.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            req.header_lines.push_back(line);
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers[name] = value;
            if (name == "content-length")
                content_length = std::stoul(value);
        }
        if (buffer.size() >= content_length)
            buffer.erase(0, content_length);
        Handler handler;
        {
            // Recorded before the handler runs, so a request counts even while its answer is
            // delayed or withheld. The handler is copied and called outside the lock: it can then
            // call requests() or count() without deadlock, and set_handler() can replace it
            // meanwhile.
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            handler = handler_;
        }
        const Response res = handler(req);
        if (res.never_answer) {
            while (!stopping_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
        if (res.raw) {
            res.raw(fd, stopping_);
            break;
        }
        // Waits in 10 ms slices so that a long delay does not hold up stop().
        for (int waited = 0; waited < res.delay_ms && !stopping_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ostringstream out;
        out << "HTTP/1.1 " << res.status << " X\r\nContent-Type: " << res.content_type
            << "\r\nContent-Length: " << res.body.size() << "\r\n\r\n";
        std::string bytes = out.str();
        bytes.append(res.body.constData(), size_t(res.body.size()));
        size_t sent = 0;
        // send may accept only part of the data, so it continues from the first unsent byte.
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    }
    ::close(fd);
}

bool send_all(int fd, const char* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

QByteArray encoded_image(int width, int height, unsigned rgba, const char* format)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // Red is the highest byte and alpha the lowest: 0xFF000080 gives red 255, green 0, blue 0,
    // alpha 128.
    image.fill(QColor(int(rgba >> 24 & 255), int(rgba >> 16 & 255), int(rgba >> 8 & 255), int(rgba & 255)));
    return encoded(image, format);
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}
