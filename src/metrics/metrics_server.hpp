// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP server of the metrics: GET (and HEAD) /metrics on libmicrohttpd's own thread, answered from
// what `render` returns there; 404 for any other path, 405 for any other method. A connection limit in
// all and per client address, an idle timeout, a deadline for each request however it trickles, and a small
// memory pool per connection bound what slow or hostile clients can hold; none of them reaches the panel's thread.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace zmk7 {

inline constexpr int kDefaultMetricsPort = 9464;

struct ListenAddress {
    std::string host = "127.0.0.1";  // numeric
    int port = kDefaultMetricsPort;  // 0 in tests: any free one
    bool ipv6 = false;
    // "127.0.0.1:9464", "[::1]:9464".
    std::string Text() const;
};

// "[HOST:]PORT": HOST a numeric IPv4 address, an IPv6 address in brackets or "localhost", PORT 1 to
// 65535. Without a host, 127.0.0.1: only this machine. Nothing when `text` is none of these.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// What the server lets clients hold.
struct MetricsLimits {
    unsigned connections = 64;  // at once, in all
    unsigned per_client = 8;    // at once from one address; 0 for no limit of its own
    unsigned idle_seconds = 5;  // a connection silent this long is closed
    // A connection whose request is not answered this long after it connected, or after its previous
    // answer, is closed, however many bytes it sends meanwhile.
    unsigned request_seconds = 3;
    std::size_t connection_memory = 16 * 1024;  // a request line and headers larger get an error
    unsigned backlog = 64;                      // connections the system holds before they are accepted
};

class MetricsServer {
public:
    // `render` makes the body of /metrics; it runs on the server's thread.
    struct Response {
        std::string content_type;
        std::string body;
    };
    using Render = std::function<Response()>;

    explicit MetricsServer(Render render, MetricsLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds `address` and serves from then on. Empty when it does; else why not, in a few words.
    std::string Start(const ListenAddress& address);
    void Stop();
    bool Serving() const { return daemon_ != nullptr; }
    // The port bound: the one asked for, or the one the system gave for 0.
    int Port() const { return port_; }
    // Connections open now.
    unsigned Connections() const;

    // libmicrohttpd's, on its thread.
    Response Serve() const { return render_(); }

    class Deadlines;

private:
    Render render_;
    MetricsLimits limits_;
    std::unique_ptr<Deadlines> deadlines_;
    MHD_Daemon* daemon_ = nullptr;
    int port_ = 0;
};

}  // namespace zmk7
