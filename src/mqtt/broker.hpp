// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the broker is and who the panel is to it: the URL and the credentials file.

#include <optional>
#include <string>
#include <variant>

namespace zmk7::mqtt {

struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// "mqtt://HOST[:PORT]" (1883 by default) or "mqtts://HOST[:PORT]" (8883); "[::1]:PORT" for IPv6. The
// reason in words when the URL is none of these.
std::variant<BrokerAddress, std::string> ParseBrokerUrl(const std::string& url);

struct Credentials {
    std::string user;
    std::string password;
};

// The file's one line "user:password" (the password may hold colons; a line end after it is no part of
// it). Refused, with the reason, when the file cannot be read, is readable by its group or others, or
// holds no such line.
std::variant<Credentials, std::string> ReadCredentials(const std::string& path);

}  // namespace zmk7::mqtt
