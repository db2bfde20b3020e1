// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/metrics_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zmk7 {

// When each open connection must have had its answer, and a thread that shuts down the sockets of those
// late: libmicrohttpd's own timeout restarts with every byte, so a client sending one a second is never idle.
class MetricsServer::Deadlines {
public:
    explicit Deadlines(std::chrono::seconds allowed) : allowed_(allowed), thread_([this] { Run(); }) {}
    // Joins the thread before the members go, since Run uses them until it returns. After an
    // earlier StopClosing there is nothing left to join.
    ~Deadlines() { StopClosing(); }

    // A connection accepted, or one answered that stays open for its next request.
    void Start(MHD_Connection* connection, int fd) {
        const std::lock_guard lock(mutex_);
        // The socket number is kept here because Run has nothing but this map to work from. The
        // notification below makes Run work out its wait again: it may be sleeping without a
        // limit, if no deadline was pending.
        open_[connection] = {fd, Clock::now() + allowed_};
        wake_.notify_one();
    }
    void Answered(MHD_Connection* connection) {
        const std::lock_guard lock(mutex_);
        // An answer gives the connection a full new term for its next request. An unknown
        // connection is not inserted, as there would be no socket number to shut down.
        if (const auto it = open_.find(connection); it != open_.end()) it->second.due = Clock::now() + allowed_;
        wake_.notify_one();
    }
    // Called before libmicrohttpd closes the socket: from then on its number may be another's.
    void Closed(MHD_Connection* connection) {
        // Run holds this mutex while it calls shutdown, so Closed cannot return, and the socket
        // number cannot be freed, in the middle of a shutdown on it.
        const std::lock_guard lock(mutex_);
        open_.erase(connection);
    }
    // May be called again: a joined thread is no longer joinable. The lock is released before the
    // join, because Run needs it to leave its wait. Start, Answered and Closed still work
    // afterwards, but no deadline is acted on.
    void StopClosing() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Open {
        int fd;
        Clock::time_point due;
    };

    // Holds the mutex except while it waits. A pass shuts down what is late and finds the earliest
    // deadline left: with connections due in 1 s and 3 s it sleeps 1 s. A spurious wake costs one
    // more pass and no more, since stop_ and the deadlines are read again.
    void Run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto& [connection, open] : open_) {
                if (open.due <= now) {
                    // libmicrohttpd reads the end of the stream and closes the connection on its own thread.
                    ::shutdown(open.fd, SHUT_RDWR);
                    // Marks the connection as dealt with: later passes neither shut it down again
                    // nor wake for it. The entry stays until Closed removes it.
                    open.due = Clock::time_point::max();
                } else {
                    next = std::min(next, open.due);
                }
            }
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    const std::chrono::seconds allowed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::unordered_map<MHD_Connection*, Open> open_;
    std::thread thread_;  // last: it runs on the members above
};

namespace {

// The pointer is the one handed to MHD_start_daemon, so the Deadlines must outlive the daemon. A
// connection whose socket the library does not tell gets no entry and no deadline here; Answered
// and Closed both accept an unknown connection.
void NotifyConnection(void* deadlines, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* each = static_cast<MetricsServer::Deadlines*>(deadlines);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            each->Start(connection, info->connect_fd);
    } else {
        each->Closed(connection);
    }
}

// The termination code is ignored: if the request ended because the connection is going, Closed
// soon erases the entry with its new deadline.
void RequestCompleted(void* deadlines, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<MetricsServer::Deadlines*>(deadlines)->Answered(connection);
}

constexpr std::string_view kMetricsPath = "/metrics";

// MHD_RESPMEM_MUST_COPY makes the library take its own copy, so `body` may be a temporary. The
// response is destroyed right after queuing because the connection holds its own reference. False
// makes Handle return MHD_NO, on which libmicrohttpd drops the connection.
bool Queue(MHD_Connection* connection, unsigned status, const std::string& content_type, const std::string& body,
           const char* allow = nullptr) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type.c_str());
    if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

MHD_Result Handle(void* server, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, std::size_t* upload_size, void** request) {
    const std::string_view verb = method;
    const bool read = verb == MHD_HTTP_METHOD_GET || verb == MHD_HTTP_METHOD_HEAD;
    // A GET is answered on the second call, once the request is whole, so that the connection may stay open
    // for the next scrape; what is refused is answered at once, and its connection closed.
    static char whole;
    // libmicrohttpd calls Handle several times for one request and keeps *request between the
    // calls, null at the first. The address of `whole` serves as a mark that the first call is
    // over; its content is never used.
    if (read && *request == nullptr) {
        *request = &whole;
        return MHD_YES;
    }
    const std::string plain = "text/plain; charset=utf-8";
    bool queued = false;
    if (!read) {
        // Whatever body it carries is not read: the answer goes at once and the connection closes.
        *upload_size = 0;
        queued = Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, plain, "Only GET and HEAD are served.\n", "GET, HEAD");
    } else if (std::string_view(url) != kMetricsPath) {
        queued = Queue(connection, MHD_HTTP_NOT_FOUND, plain, "Only /metrics is served here.\n");
    } else {
        // Serve runs the caller's render function, and an exception must not unwind through the C
        // library that called Handle. One derived from std::exception becomes a 500 answer.
        try {
            const MetricsServer::Response response = static_cast<const MetricsServer*>(server)->Serve();
            queued = Queue(connection, MHD_HTTP_OK, response.content_type, response.body);
        } catch (const std::exception&) {
            queued = Queue(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, plain, "The metrics could not be rendered.\n");
        }
    }
    return queued ? MHD_YES : MHD_NO;
}

// "cannot serve metrics on 127.0.0.1:9464: Address already in use".
std::string Failure(const ListenAddress& address, const std::string& why) {
    return "cannot serve metrics on " + address.Text() + ": " + why;
}

}  // namespace

std::string ListenAddress::Text() const { return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port); }

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    ListenAddress address;
    std::string_view port = text;
    if (!text.empty() && text.front() == '[') {
        // For "[::1]:9464" the bracket closes at index 4, the host is the 3 characters from index
        // 1, and the port starts at index 6. Text that ends at the bracket is refused before
        // text[close + 1] is read.
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        address.ipv6 = true;
        port = text.substr(close + 2);
        in6_addr bytes{};
        if (::inet_pton(AF_INET6, address.host.c_str(), &bytes) != 1) return std::nullopt;
    } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        // The split is at the first colon, so an IPv6 address without brackets is refused:
        // "::1:9464" gives an empty host. Text with no colon is taken as a port alone and keeps
        // the default host. inet_pton knows no names, hence the numeric address put in for
        // "localhost".
        address.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
        if (address.host == "localhost") address.host = "127.0.0.1";
        in_addr bytes{};
        if (::inet_pton(AF_INET, address.host.c_str(), &bytes) != 1) return std::nullopt;
    }
    // The number must use up the whole text: "80a" leaves the "a" over and is refused, as are ""
    // and "70000". Port 0 is refused here too, though Start accepts it in a ListenAddress.
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
        return std::nullopt;
    address.port = number;
    return address;
}

MetricsServer::MetricsServer(Render render, MetricsLimits limits) : render_(std::move(render)), limits_(limits) {}

MetricsServer::~MetricsServer() { Stop(); }

std::string MetricsServer::Start(const ListenAddress& address) {
    // A server already running is ended first, so its own port can be bound again.
    Stop();
    // The socket is bound here rather than by libmicrohttpd, so that a refusal says why.
    const int family = address.ipv6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Failure(address, std::strerror(errno));
    // SO_REUSEADDR lets a restart bind the port while connections of the previous run are still in
    // TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    // IPV6_V6ONLY keeps an IPv6 listener to IPv6 clients, even when it is bound to [::].
    if (address.ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(std::uint16_t(address.port));
        ::inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(std::uint16_t(address.port));
        ::inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
        length = sizeof *in4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, int(limits_.backlog)) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Failure(address, std::strerror(error));
    }
    // Asked back from the system, since for port 0 the number is known only after bind.
    length = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                               : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);

    const unsigned flags = unsigned(MHD_USE_EPOLL_INTERNAL_THREAD) | (address.ipv6 ? unsigned(MHD_USE_IPv6) : 0u);
    // Made before the daemon, whose callbacks get its raw pointer and may run as soon as the
    // daemon starts.
    deadlines_ = std::make_unique<Deadlines>(std::chrono::seconds(limits_.request_seconds));
    // The options are variadic, so a value must have the very type the library reads: unsigned int
    // for the connection limits and the timeout, size_t for the memory. The port argument is 0
    // because the listening socket is passed in already bound.
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Handle, this,                          //
                               MHD_OPTION_NOTIFY_CONNECTION, &NotifyConnection, deadlines_.get(),  //
                               MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, deadlines_.get(),   //
                               MHD_OPTION_LISTEN_SOCKET, fd,                                       //
                               MHD_OPTION_CONNECTION_LIMIT, limits_.connections,                   //
                               MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.per_client,             //
                               MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_seconds,                //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.connection_memory,      //
                               MHD_OPTION_END);
    if (daemon_ == nullptr) {
        deadlines_.reset();
        ::close(fd);
        return Failure(address, "the HTTP server did not start");
    }
    return {};
}

unsigned MetricsServer::Connections() const {
    if (daemon_ == nullptr) return 0;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info != nullptr ? info->num_connections : 0;
}

void MetricsServer::Stop() {
    // Without a server there is nothing to do, so Start and the destructor can call this in any
    // state.
    if (daemon_ == nullptr) return;
    // No socket is shut down while libmicrohttpd closes them; it still says each closed.
    deadlines_->StopClosing();
    // Stopping closes the listening socket too.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    // Goes after the daemon: MHD_stop_daemon still calls NotifyConnection with this pointer for
    // the connections it closes.
    deadlines_.reset();
}

}  // namespace zmk7
