// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The crate behind the line: three channels and the crate-wide switches, and its answers to the command
// texts it receives. Time is passed in, so the same model serves the live line and exact tests.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zmk7::sim {

using Clock = std::chrono::steady_clock;

inline constexpr int kChannelCount = 3;

// Channel status bits, as READ reports them.
inline constexpr unsigned kChannelFuse = 0x40;
inline constexpr unsigned kChannelOverCurrent = 0x20;
inline constexpr unsigned kChannelOverVoltage = 0x10;
inline constexpr unsigned kChannelPfcFail = 0x08;
inline constexpr unsigned kChannelAutomatic = 0x02;
inline constexpr unsigned kChannelOn = 0x01;

// Crate status bits, as STATE reports them; READY of channel index i is bit 2 - i.
inline constexpr unsigned kCrateRemote = 0x80;
inline constexpr unsigned kCrateShutdown = 0x40;
inline constexpr unsigned kCrateBypass = 0x20;
inline constexpr unsigned kCrateInterlock = 0x10;
constexpr unsigned CrateReadyBit(int channel) { return 0x04u >> channel; }

// A SET that moves a channel's output holds back its sense-limit flags until the output is at the set-point
// and no SET has moved it for this long: longer than the 0.6 s a ramp's steps may lie apart.
inline constexpr std::chrono::milliseconds kSetPointSettleTime{1000};

struct CrateSettings {
    double ramp_volts_per_second = 50.0;
    double load_ohms = 200.0;  // 1 A at 200 V; above current_limit_amperes a channel says OverCurrent
    double lead_ohms = 0.5;    // the sensed voltage lies this drop below the output
    double current_limit_amperes = 2.0;
    bool interlock_closed = false;  // the interlock loop closed from the start: its bit set
};

struct ChannelState {
    bool present = true;
    bool on = false;  // as switched; SHUTDOWN holds the output off without changing it
    bool automatic = false;
    int set_tenths = 0;
    int low_sense_tenths = 0;
    int high_sense_tenths = 9999;
    unsigned forced_faults = 0;  // Fuse or PFC-fail put on from outside
    double output_volts = 0.0;
};

struct CrateState {
    bool remote = false;
    bool shutdown = false;
    bool bypass = false;
    bool interlock = false;
    int tolerance_low_tenths = 0;
    int tolerance_high_tenths = 9999;
    std::array<ChannelState, kChannelCount> channels{};
};

struct ChannelReading {
    double output_volts = 0.0;
    double sensed_volts = 0.0;
    double current_amperes = 0.0;
    unsigned status = 0;
};

// A load for CrateSettings::load_ohms: a positive finite number of ohms ("200", "2.5", "1e5").
std::optional<double> ParseLoadOhms(std::string_view text);

class CrateModel {
public:
    CrateModel(CrateSettings settings, Clock::time_point start);

    // Reply payload for the body of an addressed frame (what follows the address): STATE and READ report,
    // the other commands are acknowledged with "OK", and what the crate does not know gets "ER".
    std::string Answer(std::string_view body, Clock::time_point now);

    // "*SDOWN*" and "*START*"; anything else is ignored.
    void Broadcast(std::string_view word, Clock::time_point now);

    // Brings the output voltages up to the given time.
    void AdvanceTo(Clock::time_point now);

    unsigned StatusByte() const;
    ChannelReading Reading(int channel) const;
    std::string ReadPayload(int channel) const;

    const CrateState& State() const { return state_; }
    // For changes made from outside the line (bypass, interlock, fitted channels, forced faults);
    // call AdvanceTo first so that the change takes effect from that moment.
    CrateState& MutableState() { return state_; }

private:
    struct SetPointMove {
        std::optional<Clock::time_point> last;  // the last SET that changed what the output is driven to
        bool unsettled = false;                 // the output has not settled since
    };

    double TargetVolts(const ChannelState& channel) const;
    bool AtTarget(int channel) const;
    bool Settled(int channel) const;
    bool SetPointMoving(int channel) const;
    std::string AnswerChannel(int channel, std::string_view command);

    CrateSettings settings_;
    CrateState state_;
    std::array<SetPointMove, kChannelCount> moves_{};
    Clock::time_point last_;
};

}  // namespace zmk7::sim
