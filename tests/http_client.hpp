// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plain HTTP client on loopback for the metrics' tests: raw requests, from a chosen loopback address, with
// a deadline on everything, and the connections that hostile clients hold open.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

namespace zmk7::test {

// A connected socket from `from` (any address of 127.0.0.0/8) to `to`:`port`; -1 if refused.
inline int ConnectTo(const char* to, int port, const char* from = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from != nullptr) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, to, &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything `fd` receives until the peer closes, or until `limit`; whether it closed.
inline std::pair<std::string, bool> ReadToClose(int fd, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::string got;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {got, false};
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, int(left.count())) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            got.append(buffer, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            return {got, true};
        }
    }
}

struct HttpAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // The header's value; "none" when there is no such header.
    std::string Header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "none" : it->second;
    }
};

// Parses a whole answer; nothing when it is no HTTP answer.
inline std::optional<HttpAnswer> ParseAnswer(const std::string& raw) {
    HttpAnswer answer;
    if (std::sscanf(raw.c_str(), "HTTP/1.%*d %d", &answer.status) != 1) return std::nullopt;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const std::size_t colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::size_t value = colon + 1;
            while (value < header.size() && header[value] == ' ') ++value;
            answer.headers[name] = header.substr(value);
        }
        line = next + 2;
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

// Sends `request` as it is and reads the answer to the close.
inline std::optional<HttpAnswer> Exchange(int port, const std::string& request, const char* from = nullptr,
                                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const int fd = ConnectTo("127.0.0.1", port, from);
    if (fd < 0) return std::nullopt;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    const auto [raw, closed] = ReadToClose(fd, limit);
    ::close(fd);
    if (!closed) return std::nullopt;
    return ParseAnswer(raw);
}

inline std::optional<HttpAnswer> Get(int port, const std::string& path, const char* from = nullptr,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", from, limit);
}

}  // namespace zmk7::test
