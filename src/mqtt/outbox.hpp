// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the bridge wants the broker to hold: the latest payload of each retained topic, and which of them
// the broker has not had yet. The client library would queue every publish without limit while a broker
// does not read; here a newer value replaces one not yet sent, and at most kInFlight are handed to the
// library at once, so what waits is one payload per topic whatever the broker does.
// Thread-safe: the GUI thread sets, the library's loop thread reports what it wrote.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace zmk7::mqtt {

class Outbox {
public:
    static constexpr std::size_t kInFlight = 32;

    // Hands one retained message to the library; false when it would not take it. Its id in `id`.
    using Send = std::function<bool(const std::string& topic, const std::string& payload, int& id)>;

    explicit Outbox(Send send) : send_(std::move(send)) {}

    // The topic's payload from now on; an empty payload clears the retained message, and the topic is
    // forgotten once the library wrote that: a clear in flight when a session ends goes again in the next.
    void Set(const std::string& topic, const std::string& payload);

    // A session began: every topic is sent again; what was in flight in the old one is forgotten.
    void Connected();
    void Disconnected();
    // The library wrote the message with this id.
    void Written(int id);

    // Nothing waits to be sent and nothing is in flight.
    bool Idle() const;
    // Waits until Idle, until the session ends, or until `deadline`; true when idle.
    bool WaitIdle(std::chrono::steady_clock::time_point deadline) const;

    std::size_t Topics() const;
    std::size_t Waiting() const;
    std::size_t InFlight() const;

private:
    void SendSome();  // with mutex_ held

    Send send_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::map<std::string, std::string> payloads_;
    std::deque<std::string> waiting_;  // each topic at most once, in the order it changed
    std::set<std::string> queued_;
    std::map<int, std::string> in_flight_;  // by id, its topic
    bool connected_ = false;
};

}  // namespace zmk7::mqtt
