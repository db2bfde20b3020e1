// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/broker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zmk7::mqtt {

// Turns a broker URL and a credentials file into the values a connection needs. Both functions
// return either the parsed result or a message for the user, so a caller must check which
// alternative it holds. They share no state and can be called in either order; the URL may not
// carry a user, since '@' in the host is refused.
std::variant<BrokerAddress, std::string> ParseBrokerUrl(const std::string& url) {
    BrokerAddress address;
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        return "the broker's URL starts mqtt:// or mqtts://, not '" + url + "'";
    }
    // Only one closing slash is forgiven; a longer path stays in the host or port and fails the
    // checks below.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string port;
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close == std::string::npos) return "no ']' after the IPv6 address in '" + url + "'";
        // "[::1]:1883" has its bracket at 4, so the host is the 3 characters "::1" and `after` is
        // ":1883".
        address.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return "':PORT' or nothing after the host in '" + url + "'";
            port = after.substr(1);
            if (port.empty()) return "no port after ':' in '" + url + "'";
        }
    } else {
        // An IPv6 address needs its brackets: "fe80::1" splits into host "fe80" and port ":1",
        // which is no number.
        const auto colon = rest.find(':');
        address.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
            if (port.empty()) return "no port after ':' in '" + url + "'";
        }
    }
    if (address.host.empty() || address.host.find_first_of("/@ ") != std::string::npos)
        return "no host in '" + url + "'";
    if (!port.empty()) {
        int number = 0;
        for (const char c : port) {
            // Testing the size before each further digit keeps a long run of digits from
            // overflowing the int.
            if (c < '0' || c > '9' || number > 65535) return "the port is a number from 1 to 65535 in '" + url + "'";
            number = number * 10 + (c - '0');
        }
        if (number < 1 || number > 65535) return "the port is a number from 1 to 65535 in '" + url + "'";
        address.port = number;
    }
    return address;
}

std::variant<Credentials, std::string> ReadCredentials(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot read the credentials file " + path + ": " + std::strerror(errno);
    struct stat about {};
    // Checks the opened descriptor, not the path, so the file examined is the one read.
    if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        ::close(fd);
        return "the credentials file " + path + " is no regular file";
    }
    if ((about.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        return "the credentials file " + path + " is readable by its group or others; chmod 600 " + path;
    }
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // Only the first line counts, with either line ending.
    const auto end = text.find_first_of("\r\n");
    const std::string line = text.substr(0, end);
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return "the credentials file " + path + " holds no line 'user:password'";
    // Split at the first colon: "a:b:c" gives user "a" and password "b:c"; the password may be
    // empty.
    return Credentials{line.substr(0, colon), line.substr(colon + 1)};
}

}  // namespace zmk7::mqtt
