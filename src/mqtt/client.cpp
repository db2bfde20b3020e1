// SPDX-License-Identifier: GPL-3.0-or-later
#include "mqtt/client.hpp"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "mqtt/controls.hpp"

namespace zmk7::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// An outage is told once it has lasted this long without a session.
constexpr auto kTellAfter = 3s;
// A loop thread that has not connected for this long is started anew: the library's loop gives up for
// good on some failures (a name that does not resolve, a TLS fault) instead of trying again.
constexpr auto kRestartAfter = 12s;

struct Library {
    Library() { mosquitto_lib_init(); }
};

// A refused connection said in the words of MQTT 3.1.1's codes where MQTT 5's reason has one.
std::string RefusalWords(int reason) {
    switch (reason) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return mosquitto_connack_string(CONNACK_REFUSED_PROTOCOL_VERSION);
    case MQTT_RC_CLIENTID_NOT_VALID: return mosquitto_connack_string(CONNACK_REFUSED_IDENTIFIER_REJECTED);
    case MQTT_RC_SERVER_UNAVAILABLE: return mosquitto_connack_string(CONNACK_REFUSED_SERVER_UNAVAILABLE);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return mosquitto_connack_string(CONNACK_REFUSED_BAD_USERNAME_PASSWORD);
    case MQTT_RC_NOT_AUTHORIZED: return mosquitto_connack_string(CONNACK_REFUSED_NOT_AUTHORIZED);
    default: return mosquitto_reason_string(reason);
    }
}

}  // namespace

Client::Client(ClientSettings settings, Handlers handlers)
    : settings_(std::move(settings)),
      handlers_(std::move(handlers)),
      outbox_([this](const std::string& topic, const std::string& payload, int& id) {
          return mosquitto_publish(mosq_, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                   true) == MOSQ_ERR_SUCCESS;
      }) {
    static Library library;
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) throw std::runtime_error("libmosquitto: no client");
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_reconnect_delay_set(mosq_, 1, 10, true);
    if (settings_.credentials)
        mosquitto_username_pw_set(mosq_, settings_.credentials->user.c_str(), settings_.credentials->password.c_str());
    if (settings_.broker.tls) {
        if (settings_.cafile.empty()) {
            mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else if (const int rc =
                       mosquitto_tls_set(mosq_, settings_.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
                   rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(mosq_);
            throw std::runtime_error("cannot use the CA file " + settings_.cafile + ": " + mosquitto_strerror(rc));
        }
    }
    down_since_ = Clock::now();
    started_ = down_since_;
    supervisor_ = std::thread([this] { Supervise(); });
}

Client::~Client() {
    Close(Clock::now());
    mosquitto_destroy(mosq_);
}

Presence DevicePresence(const std::string& device) {
    return Presence{WillTopic(device), "r", ControlTopic(device, "+") + "/on"};
}

void Client::Bind(const Presence& presence, const std::string& live) {
    std::lock_guard lock(mutex_);
    wanted_ = presence;
    live_ = live;
    wake_.notify_all();
}

void Client::Live(const std::string& payload) {
    // Set under the lock, as the session's start sets it: the later of the two is what the broker keeps.
    std::lock_guard lock(mutex_);
    if (live_ == payload) return;
    live_ = payload;
    if (up_ && session_ == wanted_ && !session_.topic.empty()) outbox_.Set(session_.topic, live_);
}

bool Client::Connected() const {
    std::lock_guard lock(mutex_);
    return up_;
}

void Client::Close(Clock::time_point deadline) {
    BeginClose();
    FinishClose(deadline);
}

void Client::BeginClose() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        closing_ = true;
        wake_.notify_all();
    }
    if (supervisor_.joinable()) supervisor_.join();
    // Read once the supervisor is done: a change of presence it was making is then made.
    Presence presence;
    {
        std::lock_guard lock(mutex_);
        presence = bound_;
    }
    if (!presence.topic.empty()) outbox_.Set(presence.topic, presence.gone);
}

void Client::FinishClose(Clock::time_point deadline) {
    bool bound = false;
    {
        std::lock_guard lock(mutex_);
        bound = !bound_.topic.empty();
    }
    if (bound) outbox_.WaitIdle(deadline);
    StopLoop();
}

// After a clean disconnect the broker drops the will; a loop that is not connected is stopped at once,
// since it may be asleep until its next try.
void Client::StopLoop() {
    bool up = false, looping = false;
    {
        std::lock_guard lock(mutex_);
        up = up_;
        looping = looping_;
        looping_ = false;
    }
    if (!looping) return;
    if (up) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
    } else {
        mosquitto_loop_stop(mosq_, true);
    }
    outbox_.Disconnected();
    std::lock_guard lock(mutex_);
    up_ = false;
}

void Client::Connect(const Presence& presence) {
    {
        std::lock_guard lock(mutex_);
        session_ = presence;
        if (!up_) down_since_ = Clock::now();
    }
    mosquitto_will_set(mosq_, presence.topic.c_str(), static_cast<int>(presence.gone.size()), presence.gone.data(), 1,
                       true);
    bool v5 = true;
    {
        std::lock_guard lock(mutex_);
        v5 = v5_;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_property* properties = nullptr;
    if (v5) mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kLargestPacket);
    // The library keeps the properties for its own reconnections; a failed first try is tried again by
    // the loop, as a lost connection is.
    (void)mosquitto_connect_bind_v5(mosq_, settings_.broker.host.c_str(), settings_.broker.port,
                                    settings_.keepalive_seconds, nullptr, properties);
    mosquitto_property_free_all(&properties);
    mosquitto_loop_start(mosq_);
    std::lock_guard lock(mutex_);
    looping_ = true;
    started_ = Clock::now();
}

void Client::Supervise() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
        if (wanted_ != bound_) {
            const Presence presence = wanted_;
            const bool was_bound = !bound_.topic.empty();
            lock.unlock();
            const std::string left = bound_.topic;
            if (was_bound) {
                outbox_.WaitIdle(Clock::now() + 1s);
                StopLoop();
            }
            if (!presence.topic.empty()) Connect(presence);
            // The broker may publish the session left's will behind its end, clean or not: the device left is
            // cleared again from the next session, after it.
            if (was_bound && left != presence.topic) outbox_.Set(left, "");
            lock.lock();
            bound_ = presence;
            continue;
        }
        if (std::exchange(fall_back_, false) && !bound_.topic.empty()) {
            lock.unlock();
            StopLoop();
            Connect(bound_);
            lock.lock();
            continue;
        }
        const auto now = Clock::now();
        if (!bound_.topic.empty() && !up_) {
            if (!reported_ && now - down_since_ >= kTellAfter) {
                reported_ = true;
                // Told with the lock held: the session's start, which tells the end, waits for it.
                Lost("cannot connect");
                continue;
            }
            if (now - started_ >= kRestartAfter) {
                lock.unlock();
                StopLoop();
                Connect(bound_);
                lock.lock();
                continue;
            }
        }
        wake_.wait_for(lock, 250ms);
    }
}

void Client::Lost(const std::string& reason) {
    if (handlers_.lost) handlers_.lost(reason);
}

void Client::OnConnect(mosquitto* mosq, void* self, int rc) {
    auto& client = *static_cast<Client*>(self);
    if (rc != 0) {
        std::lock_guard lock(client.mutex_);
        if (client.v5_ && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            // A broker of MQTT 3.1.1 only: its own largest message is then the only bound.
            client.v5_ = false;
            client.fall_back_ = true;
            client.wake_.notify_all();
            return;
        }
        if (!client.reported_) client.Lost("refused: " + RefusalWords(rc));
        client.reported_ = true;
        return;
    }
    Presence presence;
    bool was_told = false;
    {
        std::lock_guard lock(client.mutex_);
        client.up_ = true;
        was_told = std::exchange(client.reported_, false);
        presence = client.session_;
    }
    if (client.settings_.commands && !presence.commands.empty())
        mosquitto_subscribe(mosq, nullptr, presence.commands.c_str(), 1);
    // Everything is sent again, then the will's payload, left by a panel that went away or by this one's
    // outage, is replaced behind it: the device is not shown live before its values are.
    client.outbox_.Connected();
    {
        std::lock_guard lock(client.mutex_);
        if (client.session_ == presence) client.outbox_.Set(presence.topic, client.live_);
    }
    if (was_told && client.handlers_.back) client.handlers_.back();
}

void Client::OnDisconnect(mosquitto*, void* self, int rc) {
    auto& client = *static_cast<Client*>(self);
    client.outbox_.Disconnected();
    std::lock_guard lock(client.mutex_);
    const bool was_up = client.up_;
    client.up_ = false;
    if (was_up) client.down_since_ = Clock::now();
    if (rc != 0 && was_up && !client.reported_ && !client.closing_) {
        client.reported_ = true;
        client.Lost(std::string("connection lost: ") + mosquitto_strerror(rc));
    }
}

void Client::OnPublish(mosquitto*, void* self, int id) { static_cast<Client*>(self)->outbox_.Written(id); }

void Client::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& client = *static_cast<Client*>(self);
    // No control's topic is this long: a client's flood of long names is not held.
    if (!client.handlers_.message || message->topic == nullptr || std::strlen(message->topic) > 256) return;
    // A command's payload is a digit or a voltage: a longer one is kept only as far as the refusal
    // quotes it, whatever a client sends.
    std::string payload;
    if (message->payload != nullptr && message->payloadlen > 0) {
        const auto length = static_cast<std::size_t>(message->payloadlen);
        payload.assign(static_cast<const char*>(message->payload), std::min(length, kLongestPayload + 1));
    }
    client.handlers_.message(message->topic, std::move(payload), message->retain);
}

}  // namespace zmk7::mqtt
