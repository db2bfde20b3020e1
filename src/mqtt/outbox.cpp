// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/outbox.hpp"

namespace zmk7::mqtt {

void Outbox::Set(const std::string& topic, const std::string& payload) {
    std::lock_guard lock(mutex_);
    payloads_[topic] = payload;
    if (queued_.insert(topic).second) waiting_.push_back(topic);
    SendSome();
}

void Outbox::Connected() {
    std::lock_guard lock(mutex_);
    connected_ = true;
    in_flight_.clear();
    waiting_.clear();
    queued_.clear();
    for (const auto& [topic, payload] : payloads_) {
        waiting_.push_back(topic);
        queued_.insert(topic);
    }
    SendSome();
}

void Outbox::Disconnected() {
    std::lock_guard lock(mutex_);
    connected_ = false;
    in_flight_.clear();
    idle_.notify_all();
}

void Outbox::Written(int id) {
    std::lock_guard lock(mutex_);
    const auto flown = in_flight_.find(id);
    if (flown == in_flight_.end()) return;
    const std::string topic = flown->second;
    in_flight_.erase(flown);
    // A clear written, and not set again since: the topic is forgotten.
    if (const auto it = payloads_.find(topic); it != payloads_.end() && it->second.empty() && !queued_.contains(topic))
        payloads_.erase(it);
    SendSome();
    if (waiting_.empty() && in_flight_.empty()) idle_.notify_all();
}

void Outbox::SendSome() {
    // The library may call Written from within send_, on this thread; ids it reports there are late.
    while (connected_ && in_flight_.size() < kInFlight && !waiting_.empty()) {
        const std::string topic = waiting_.front();
        const auto it = payloads_.find(topic);
        int id = 0;
        if (it == payloads_.end() || !send_(topic, it->second, id)) return;
        waiting_.pop_front();
        queued_.erase(topic);
        in_flight_[id] = topic;
    }
}

bool Outbox::Idle() const {
    std::lock_guard lock(mutex_);
    return waiting_.empty() && in_flight_.empty();
}

bool Outbox::WaitIdle(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    // Without a session nothing can become idle: no point in waiting.
    return idle_.wait_until(lock, deadline,
                            [this] { return !connected_ || (waiting_.empty() && in_flight_.empty()); }) &&
           waiting_.empty() && in_flight_.empty();
}

std::size_t Outbox::Topics() const {
    std::lock_guard lock(mutex_);
    return payloads_.size();
}

std::size_t Outbox::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::size_t Outbox::InFlight() const {
    std::lock_guard lock(mutex_);
    return in_flight_.size();
}

}  // namespace zmk7::mqtt
