// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection to the broker through libmosquitto, on the library's own loop thread: a presence topic
// (a device's meta/error) as its one will, the device's command topics subscribed to, reconnection with
// back-off capped at 10 s, and the outbox of retained topics sent again on every new session. A small
// supervising thread of its own makes every call that may wait (name look-up, connect, disconnect), so
// that no caller ever waits on the network.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mqtt/broker.hpp"
#include "mqtt/outbox.hpp"

struct mosquitto;
struct mosquitto_message;

namespace zmk7::mqtt {

// The longest command payload taken ("999.9" is five characters); longer ones are refused.
inline constexpr std::size_t kLongestPayload = 16;
// The largest packet the broker may send the panel (MQTT 5's Maximum Packet Size): a command's topic is
// 256 characters at most and its payload a few, so a client's huge message is dropped by the broker
// instead of being read whole into the panel's memory.
inline constexpr std::uint32_t kLargestPacket = 4096;

struct ClientSettings {
    BrokerAddress broker;
    std::string url;  // as given, for the messages
    std::optional<Credentials> credentials;
    std::string cafile;  // empty: the system's CA store
    int keepalive_seconds = 10;
    bool commands = true;  // the device's command topics subscribed to; without, no client's command arrives
};

// Who a session is to the broker: the topic its will sets, the will's payload (which a clean end sets
// too), and the topics of the commands it takes. No topic: no session.
struct Presence {
    std::string topic;
    std::string gone;
    std::string commands;  // a subscription; empty for none
    bool operator==(const Presence&) const = default;
};

// A device's: its meta/error, "r" once the panel is gone, and its controls' command topics.
Presence DevicePresence(const std::string& device);

class Client {
public:
    // Each is called on a thread of the library or the client, never the caller's, and must not call the client.
    struct Handlers {
        std::function<void(std::string topic, std::string payload, bool retained)> message;
        std::function<void(std::string reason)> lost;  // once per outage, at its start
        std::function<void()> back;                    // once per outage told, at its end
    };

    Client(ClientSettings settings, Handlers handlers);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Outbox& Out() { return outbox_; }

    // The presence of the sessions from now on, and what its topic holds while they live; a change
    // connects anew once what waits in the outbox is out (for a second at most), so that the old presence
    // keeps no will. The empty presence ends the session cleanly and makes none.
    void Bind(const Presence& presence, const std::string& live = "");
    // What the presence topic holds while the session lives ("r" while the device's crate is silent).
    void Live(const std::string& payload);

    // The clean end: the will's own payload published, then a disconnect; waits until `deadline` at most.
    void Close(std::chrono::steady_clock::time_point deadline);
    // The same in two steps, so that several connections end side by side: the will's payload handed to
    // the outbox, then the wait and the disconnect.
    void BeginClose();
    void FinishClose(std::chrono::steady_clock::time_point deadline);

    bool Connected() const;

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnPublish(mosquitto*, void* self, int id);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    void Supervise();
    void Connect(const Presence& presence);  // on the supervising thread
    void StopLoop();
    void Lost(const std::string& reason);

    ClientSettings settings_;
    Handlers handlers_;
    mosquitto* mosq_ = nullptr;
    Outbox outbox_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Presence wanted_;   // the presence to be bound to
    Presence bound_;    // the presence of the session now
    Presence session_;  // the presence of the connection being made or held
    std::string live_;  // what the presence topic holds while the session lives
    bool closing_ = false;
    bool looping_ = false;
    bool up_ = false;
    bool reported_ = false;   // this outage was told
    bool v5_ = true;          // MQTT 5 until a broker refuses it; then 3.1.1, which cannot say the largest packet
    bool fall_back_ = false;  // a broker refused MQTT 5: to be connected anew with 3.1.1
    std::chrono::steady_clock::time_point down_since_;
    std::chrono::steady_clock::time_point started_;
    std::thread supervisor_;
};

inline std::string WillTopic(const std::string& device) { return "/devices/" + device + "/meta/error"; }

}  // namespace zmk7::mqtt
