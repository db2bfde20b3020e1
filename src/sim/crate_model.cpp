// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/crate_model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "sim/line_codec.hpp"

namespace zmk7::sim {
namespace {

constexpr std::string_view kAcknowledge = "OK";
constexpr std::string_view kRefused = "ER";

std::optional<int> Tenths(std::string_view field) {
    if (field.size() != 4) return std::nullopt;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Four decimal digits with leading zeros, the line's fixed-point fields.
std::string Field(double value, double scale) {
    // Clamped before rounding: the current into a load near zero may be more than a long holds.
    const long scaled = std::lround(std::clamp(value * scale, 0.0, 9999.0));
    std::string digits = std::to_string(scaled);
    return std::string(4 - digits.size(), '0') + digits;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<double> ParseLoadOhms(std::string_view text) {
    double ohms = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ohms);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(ohms) || ohms <= 0.0)
        return std::nullopt;
    return ohms;
}

CrateModel::CrateModel(CrateSettings settings, Clock::time_point start) : settings_(settings), last_(start) {
    state_.interlock = settings_.interlock_closed;
}

double CrateModel::TargetVolts(const ChannelState& channel) const {
    // A blown fuse cuts the output; the channel stays on as commanded and says Fuse.
    const bool fused = (channel.forced_faults & kChannelFuse) != 0;
    return channel.present && channel.on && !state_.shutdown && !fused ? channel.set_tenths / 10.0 : 0.0;
}

bool CrateModel::AtTarget(int channel_index) const {
    const ChannelState& channel = state_.channels[channel_index];
    return std::abs(channel.output_volts - TargetVolts(channel)) < 1e-9;
}

// Settled: the output at its target, and no SET has changed that target within kSetPointSettleTime.
bool CrateModel::Settled(int channel) const {
    const auto& last_set = moves_[channel].last;
    return AtTarget(channel) && (!last_set || last_ - *last_set >= kSetPointSettleTime);
}

bool CrateModel::SetPointMoving(int channel) const { return moves_[channel].unsettled && !Settled(channel); }

void CrateModel::AdvanceTo(Clock::time_point now) {
    if (now <= last_) return;
    const double seconds = std::chrono::duration<double>(now - last_).count();
    const double step = settings_.ramp_volts_per_second * seconds;
    for (ChannelState& channel : state_.channels) {
        const double target = TargetVolts(channel);
        if (channel.output_volts < target) {
            channel.output_volts = std::min(target, channel.output_volts + step);
        } else {
            channel.output_volts = std::max(target, channel.output_volts - step);
        }
    }
    last_ = now;
    for (int i = 0; i < kChannelCount; ++i) {
        if (!SetPointMoving(i)) moves_[i].unsettled = false;
    }
}

unsigned CrateModel::StatusByte() const {
    unsigned status = 0;
    if (state_.remote) status |= kCrateRemote;
    if (state_.shutdown) status |= kCrateShutdown;
    if (state_.bypass) status |= kCrateBypass;
    if (state_.interlock) status |= kCrateInterlock;
    for (int i = 0; i < kChannelCount; ++i) {
        const ChannelState& channel = state_.channels[i];
        // A channel that is there answers READ, whatever its faults: they are in its own status.
        if (channel.present) status |= CrateReadyBit(i);
    }
    return status;
}

ChannelReading CrateModel::Reading(int channel_index) const {
    const ChannelState& channel = state_.channels[channel_index];
    ChannelReading reading;
    reading.output_volts = channel.output_volts;
    reading.current_amperes = channel.output_volts / settings_.load_ohms;
    reading.sensed_volts = channel.output_volts - reading.current_amperes * settings_.lead_ohms;
    const bool on = channel.present && channel.on && !state_.shutdown;
    const double low = channel.low_sense_tenths / 10.0;
    const double high = channel.high_sense_tenths / 10.0;
    // Above the high limit is a fault at any time and below the low limit once the output has settled,
    // but neither while a SET moves the output.
    const bool outside = !SetPointMoving(channel_index) &&
                         (reading.sensed_volts > high || (on && Settled(channel_index) && reading.sensed_volts < low));
    reading.status = channel.forced_faults & (kChannelFuse | kChannelPfcFail);
    if (outside) reading.status |= kChannelOverVoltage;
    if (reading.current_amperes > settings_.current_limit_amperes) reading.status |= kChannelOverCurrent;
    if (channel.automatic) reading.status |= kChannelAutomatic;
    if (on) reading.status |= kChannelOn;
    return reading;
}

std::string CrateModel::ReadPayload(int channel) const {
    const ChannelReading reading = Reading(channel);
    std::string payload = "R";
    payload += static_cast<char>('0' + channel);
    payload += Field(reading.output_volts, 10.0);
    payload += ' ';
    payload += Field(reading.sensed_volts, 10.0);
    payload += ' ';
    payload += Field(reading.current_amperes, 100.0);
    payload += ' ';
    payload += HexByte(reading.status);
    return payload;
}

void CrateModel::Broadcast(std::string_view word, Clock::time_point now) {
    AdvanceTo(now);
    if (word == "*SDOWN*") state_.shutdown = true;
    if (word == "*START*") state_.shutdown = false;
}

std::string CrateModel::Answer(std::string_view body, Clock::time_point now) {
    AdvanceTo(now);
    if (body == "STATE") return HexByte(StatusByte());
    if (body == "REMOT") {
        state_.remote = true;
        return std::string(kAcknowledge);
    }
    if (body == "LOCAL") {
        state_.remote = false;
        return std::string(kAcknowledge);
    }
    if (StartsWith(body, "SLIMIT") && body.size() == 14) {
        const auto low = Tenths(body.substr(6, 4));
        const auto high = Tenths(body.substr(10, 4));
        if (!low || !high) return std::string(kRefused);
        state_.tolerance_low_tenths = *low;
        state_.tolerance_high_tenths = *high;
        return std::string(kAcknowledge);
    }
    if (!body.empty() && body[0] >= '0' && body[0] < '0' + kChannelCount) {
        return AnswerChannel(body[0] - '0', body.substr(1));
    }
    return std::string(kRefused);
}

std::string CrateModel::AnswerChannel(int index, std::string_view command) {
    ChannelState& channel = state_.channels[index];
    if (!channel.present) return std::string(kRefused);
    if (command == "READ") return ReadPayload(index);
    if (command == "ON  ") {
        channel.on = true;
    } else if (command == "OFF ") {
        channel.on = false;
    } else if (command == "MAN ") {
        channel.automatic = false;
    } else if (command == "AUT ") {
        channel.automatic = true;
    } else if (StartsWith(command, "SET") && command.size() == 7) {
        const auto volts = Tenths(command.substr(3));
        if (!volts) return std::string(kRefused);
        const double driven_to = TargetVolts(channel);
        channel.set_tenths = *volts;
        // A SET to a channel that is off moves no output: switching it on ramps as any switching on does.
        if (TargetVolts(channel) != driven_to) moves_[index] = {last_, true};
    } else if (StartsWith(command, "SLIMIT") && command.size() == 14) {
        const auto low = Tenths(command.substr(6, 4));
        const auto high = Tenths(command.substr(10, 4));
        if (!low || !high) return std::string(kRefused);
        channel.low_sense_tenths = *low;
        channel.high_sense_tenths = *high;
    } else {
        return std::string(kRefused);
    }
    return std::string(kAcknowledge);
}

}  // namespace zmk7::sim
