// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real Prometheus, as Debian installs it, on a free port of 127.0.0.1 with its own directory and
// configuration, scraping one target every second; stopped with the object.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"

extern char** environ;

namespace zmk7::test {

// A port of 127.0.0.1 free a moment ago.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &any.sin_addr);
    socklen_t length = sizeof any;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length) == 0)
        port = ntohs(any.sin_port);
    ::close(fd);
    return port;
}

// %-escapes what a query string may not hold as it is.
inline std::string UrlEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
            escaped += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

class PrometheusServer {
public:
    // Scrapes 127.0.0.1:`target` every second; its files in `directory`.
    PrometheusServer(int target, const std::string& directory) : directory_(directory), port_(FreePort()) {
        std::ofstream(directory + "/prometheus.yml")
            << "global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n  evaluation_interval: 1s\n"
            << "scrape_configs:\n  - job_name: zmk7\n    static_configs:\n      - targets: ['127.0.0.1:" << target
            << "']\n";
        const std::vector<std::string> arguments = {"prometheus", "--config.file=" + directory + "/prometheus.yml",
                                                    "--storage.tsdb.path=" + directory + "/data",
                                                    "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                                    "--log.level=warn"};
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = directory + "/prometheus.log";
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawnp(&pid_, "prometheus", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~PrometheusServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Prometheus closes its database within a second or two; then it is ended outright.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    bool Started() const { return pid_ > 0; }
    int Port() const { return port_; }
    std::string Log() const {
        std::ifstream file(directory_ + "/prometheus.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The query API's answer to `expression`, as JSON; nothing while Prometheus does not answer.
    std::optional<std::string> Query(const std::string& expression) const {
        const std::optional<HttpAnswer> answer =
            Exchange(port_, "GET /api/v1/query?query=" + UrlEscaped(expression) + " HTTP/1.0\r\n\r\n", nullptr,
                     std::chrono::seconds(2));
        if (!answer || answer->status != 200) return std::nullopt;
        return answer->body;
    }
    // The values of an instant vector's samples, in the order given: ["200", ...].
    static std::vector<std::string> Values(const std::string& json) {
        std::vector<std::string> values;
        for (std::size_t at = json.find("\"value\":["); at != std::string::npos;
             at = json.find("\"value\":[", at + 1)) {
            const std::size_t open = json.find(",\"", at);
            const std::size_t close = open == std::string::npos ? open : json.find('"', open + 2);
            if (close == std::string::npos) break;
            values.push_back(json.substr(open + 2, close - open - 2));
        }
        return values;
    }

private:
    std::string directory_;
    int port_;
    pid_t pid_ = -1;
};

}  // namespace zmk7::test
