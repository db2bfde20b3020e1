// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// For the bridge's tests: a real mosquitto of the test's own on a free port of 127.0.0.1, its
// configuration in a directory of its own, stopped with the test; and a client that records every
// message it sees, with waits bounded in time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zmk7::test {

// Starts a broker as a child process, puts a breakable path in front of it and records what a
// client receives, all on loopback. FreePort binds to port 0 so that the kernel picks a number,
// then releases it for the broker or the relay to bind. The relay moves bytes on its own thread,
// and the test thread changes its state through flags under a mutex. The watcher's callbacks run
// on the library's network thread and fill a locked list that the waiting calls search. The broker
// has to be up before a watcher connects, directly or through the relay.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Makes a real connection and drops it at once, so the broker sees each probe as a client that
// came and went.
inline bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Owns the child process and its directory. Stop followed by Start brings up a new broker on the
// same port, so Url stays valid, but persistence is off and retained messages are lost with the
// old process.
class Mosquitto {
public:
    explicit Mosquitto(int port = FreePort()) : port_(port) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zmk7-mosquitto-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        directory_ = pattern;
        Start();
    }
    ~Mosquitto() {
        // The broker has exited before its directory is removed.
        Stop();
        std::filesystem::remove_all(directory_);
    }
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

    void Start() {
        const std::string config = directory_ + "/mosquitto.conf";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the child reads it.
        std::ofstream(config) << "listener " << port_ << " 127.0.0.1\npersistence false\nallow_anonymous true\n";
        pid_ = ::fork();
        // The child only silences its output and becomes mosquitto. If that fails it leaves
        // through _exit, which skips the exit handlers and unflushed output copied from the test
        // process; the parent notices only because the port never accepts.
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Up to 200 probes with 10 ms pauses, so about 2 s before giving up.
        for (int i = 0; i < 200 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Accepts(port_)) throw std::runtime_error("mosquitto did not start");
    }
    void Stop() {
        // Makes a second Stop harmless, and keeps -1 away from kill, where it would mean every
        // process that may be signalled. The waitpid below reaps the child, so the broker is gone
        // when Stop returns.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int port_;
    std::string directory_;
    pid_t pid_ = -1;
};

// A TCP relay on a port of its own to the broker's, which the test cuts and restores while the broker
// and its other clients stay up, as a network between the panel and the broker would fail.
class Relay {
public:
    explicit Relay(int broker_port) : broker_port_(broker_port), port_(FreePort()) {
        thread_ = std::thread([this] { Run(); });
        // Blocks until the thread is listening, so the port can be used as soon as the constructor
        // returns.
        Set(true);
    }
    ~Relay() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // The thread sees `stop_` on its next pass and closes its sockets itself before it ends.
        thread_.join();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    // Every connection through it closed, and new ones refused until Restore.
    void Cut() { Set(false); }
    void Restore() { Set(true); }

private:
    // Returns once the relay's thread has made it so.
    void Set(bool open) {
        std::unique_lock lock(mutex_);
        wanted_ = open;
        // Run is not woken by the request; it finds it after its current poll, which waits 20 ms
        // at most.
        changed_.wait(lock, [&] { return open_ == open; });
    }

    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }

    // The listener and the socket pairs belong to this thread alone and need no lock; the mutex
    // covers just the three flags shared with the test.
    void Run() {
        int listener = -1;
        std::vector<std::pair<int, int>> pairs;  // client side, broker side
        const auto close_all = [&] {
            for (const auto& [a, b] : pairs) ::close(a), ::close(b);
            pairs.clear();
            if (listener >= 0) ::close(listener);
            listener = -1;
        };
        for (;;) {
            bool wanted = false;
            {
                std::lock_guard lock(mutex_);
                if (stop_) break;
                wanted = wanted_;
            }
            if (wanted && listener < 0) {
                listener = ::socket(AF_INET, SOCK_STREAM, 0);
                // Connections closed by a cut can linger in the kernel on this port, and without
                // the option they could make the bind fail on Restore.
                const int yes = 1;
                ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
                const sockaddr_in address = Loopback(port_);
                if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                    ::listen(listener, 8) != 0)
                    throw std::runtime_error("the relay cannot listen");
            }
            if (!wanted && listener >= 0) close_all();
            {
                std::lock_guard lock(mutex_);
                // Published only after the sockets have been opened or closed, so Cut and Restore
                // return when the change is real.
                open_ = wanted;
                changed_.notify_all();
            }
            std::vector<pollfd> ready;
            // The listener, if open, takes entry 0, and each pair then takes two entries, client
            // first. With a listener, pair 1 is at entries 3 and 4.
            if (listener >= 0) ready.push_back({listener, POLLIN, 0});
            for (const auto& [a, b] : pairs) ready.push_back({a, POLLIN, 0}), ready.push_back({b, POLLIN, 0});
            // The timeout bounds how late a cut, restore or stop is noticed. With no sockets at
            // all it serves as a plain pause.
            if (::poll(ready.data(), ready.size(), 20) <= 0) continue;
            const std::size_t first = listener >= 0 ? 1 : 0;
            // Counted before accepting, because a pair added below has no entry in `ready` until
            // the next pass.
            const std::size_t polled = pairs.size();
            if (listener >= 0 && (ready[0].revents & POLLIN)) {
                const int client = ::accept(listener, nullptr, nullptr);
                const int broker = ::socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in address = Loopback(broker_port_);
                // If the broker is down, the client's connection is accepted and then closed at
                // once.
                if (::connect(broker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    pairs.emplace_back(client, broker);
                } else {
                    ::close(client);
                    ::close(broker);
                }
            }
            for (std::size_t pair = 0; pair < polled; ++pair) {
                bool ended = false;
                for (int side = 0; side < 2; ++side) {
                    // Hang-ups and errors are reported without being asked for; the read below
                    // then returns 0 or -1 and ends the pair.
                    if (!(ready[first + 2 * pair + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const int from = side == 0 ? pairs[pair].first : pairs[pair].second;
                    const int to = side == 0 ? pairs[pair].second : pairs[pair].first;
                    char buffer[4096];
                    const ssize_t n = ::read(from, buffer, sizeof buffer);
                    // A partial write ends the pair too, since going on with bytes missing would
                    // corrupt the MQTT stream.
                    if (n <= 0 || ::write(to, buffer, static_cast<std::size_t>(n)) != n) ended = true;
                }
                if (ended) {
                    ::close(pairs[pair].first);
                    ::close(pairs[pair].second);
                    // Marked rather than erased, so the remaining pairs keep matching their
                    // entries in `ready`; the sweep after the loop removes them.
                    pairs[pair] = {-1, -1};
                }
            }
            std::erase_if(pairs, [](const auto& p) { return p.first < 0; });
        }
        close_all();
    }

    int broker_port_;
    int port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wanted_ = false;
    bool open_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// A subscriber to everything, recording what it receives.
class Watcher {
public:
    struct Message {
        std::string topic;
        std::string payload;
        // True when the broker sent a stored message on subscribing, false for one published while
        // already subscribed.
        bool retained;
    };

    // Returns when the broker has confirmed the subscription, so later publications are seen.
    // After 5 s it returns without one and reports nothing. The callbacks receive `this`, so the
    // object must stay where it is.
    explicit Watcher(int port, const std::string& subscription = "#") : subscription_(subscription) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        // Subscribing here rather than once after connecting renews the subscription whenever the
        // library reconnects, which a clean session needs.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int) {
            mosquitto_subscribe(m, nullptr, static_cast<Watcher*>(self)->subscription_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto& watcher = *static_cast<Watcher*>(self);
            std::lock_guard lock(watcher.mutex_);
            watcher.subscribed_ = true;
            watcher.changed_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto& watcher = *static_cast<Watcher*>(self);
            std::string payload;
            // An empty message may come without a payload pointer. The bytes are copied because
            // the library frees the message after the callback.
            if (m->payloadlen > 0) payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
            std::lock_guard lock(watcher.mutex_);
            watcher.messages_.push_back({m->topic, payload, m->retain});
            watcher.changed_.notify_all();
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 10);
        mosquitto_loop_start(mosq_);
        std::unique_lock lock(mutex_);
        // The predicate also covers a confirmation that arrived before this wait began.
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return subscribed_; });
    }
    ~Watcher() {
        // Disconnecting first lets the network thread finish; the unforced stop then joins it, and
        // only after that can the client it uses be destroyed.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
        // Only queues the message at QoS 1 and does not wait for the broker. The watcher receives
        // its own message back if its subscription matches.
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }

    // Waits, 5 s at most, until a message matches.
    bool WaitFor(const std::function<bool(const Message&)>& match,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            // Searches the whole record on each wake, so a message received earlier matches at
            // once; call Clear first to demand a new one. `match` runs with the mutex held and
            // must not call this watcher's other locking methods.
            for (const Message& message : messages_)
                if (match(message)) return true;
            return false;
        });
    }
    bool WaitFor(const std::string& topic, const std::string& payload) {
        return WaitFor([&](const Message& m) { return m.topic == topic && m.payload == payload; });
    }
    std::vector<Message> Messages() {
        // Returns a copy, since the network thread may append at any moment.
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The last payload seen on the topic, retained or live.
    std::optional<std::string> Last(const std::string& topic) {
        std::lock_guard lock(mutex_);
        // Searched from the newest back. An empty payload comes back as an empty string, distinct
        // from no message at all.
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
            if (it->topic == topic) return it->payload;
        return std::nullopt;
    }
    void Clear() {
        // Forgets only what has been recorded; a message still on its way is added afterwards.
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    std::string subscription_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
    bool subscribed_ = false;
};

}  // namespace zmk7::test
