// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The MQTT bridge: a listener of the event stream that keeps the crate's device on the broker (values
// when they change, their meta, meta/error while the crate is silent) and hands the commands clients
// send to the panel's remote queue. Everything here runs on the logic's thread but the connection,
// whose messages come back through a bounded hand-off and the `post` function.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "crate/access.hpp"
#include "crate/command_sink.hpp"
#include "crate/event_sink.hpp"
#include "crate/event_stream.hpp"
#include "interfaces/event_loop.hpp"
#include "interfaces/view.hpp"
#include "mqtt/client.hpp"
#include "mqtt/controls.hpp"
#include "record/latest_state.hpp"

namespace zmk7::mqtt {

struct BridgeSettings {
    ClientSettings client;
    std::string device;  // the device's name on the broker; empty: "zmk7-" and the crate address
    int address = 0;     // the crate address the panel starts on
};

class Bridge final : public EventSink {
public:
    // Runs the function on the logic's thread soon; callable from any thread.
    using Post = std::function<void(std::function<void()>)>;
    static constexpr std::size_t kInbox = 64;  // messages from the broker waiting for the logic's thread

    // `trouble` is told each outage once, on the logic's thread (standard error and a notice).
    // Clients' commands go to `commands`, which passes them through the gate `access` also tells the
    // controls' meta from. `trouble` is told each outage once, on the logic's thread (standard error and
    // a notice), and `back` its end, once the broker is connected again.
    Bridge(BridgeSettings settings, const EventLoop& clock, const EventStream* events, CommandSink& commands,
           Access access, Post post, std::function<void(const std::string&)> trouble = {},
           std::function<void()> back = {});
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void Report(const Event& event) override;

    // Marks the crate's values stale once no good reply came for more than 2 s; to be called a few
    // times a second, since nothing else happens while nothing polls.
    void Check();

    // The clean end: the device's meta/error set and the connection closed, by `deadline` at most.
    void Close(std::chrono::steady_clock::time_point deadline) { client_.Close(deadline); }

    const std::string& Device() const { return device_; }
    Client& Connection() { return client_; }

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained;
    };

    void PublishDevice();
    void ClearDevice();
    void Value(const std::string& control, const std::string& payload);
    void Value(Shows shows, int channel, const std::string& payload);
    void Take(const Message& message);
    void Arrived(Message message);  // on the library's thread
    void Drain();

    BridgeSettings settings_;
    const EventLoop& clock_;
    const EventStream* events_;
    CommandSink& commands_;
    Access access_;
    void Refuse(const std::string& control, const std::string& payload, const std::string& reason) const;
    Post post_;
    std::function<void(const std::string&)> trouble_;
    std::function<void()> back_;
    bool fixed_device_;
    std::string device_;

    LatestState last_reply_;
    std::map<std::string, std::string> values_;  // by control, as last published
    std::map<std::string, bool> errors_;         // by control: meta/error "r" published
    std::array<bool, kChannels> offline_{};
    int crate_ = 0;  // the crate the device stands for: the one the address box names
    long long refused_ = 0;

    std::mutex inbox_mutex_;
    std::deque<Message> inbox_;
    std::optional<Message> all_off_;  // an ALL OFF that came while the inbox was full: never dropped
    std::size_t dropped_ = 0;

    Client client_;  // last: its threads call into the members above until it is gone
};

}  // namespace zmk7::mqtt
