// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A crate as the panel knows it: its status byte and what it means, each channel's values in volts,
// amperes and watts with its status and faults, and when the crate last gave a good reply. Decoded once,
// from the STATE and READ replies; everything downstream reads these values, never a payload.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "interfaces/event_loop.hpp"
#include "interfaces/view.hpp"

namespace zmk7 {

// The values of the crate the address box names are stale once no good reply came for this long; a
// watched crate's after two of its own refresh periods.
inline constexpr std::chrono::seconds kStaleAfter{2};

// The crate's five lamps, in the order the window lists them.
enum class CrateLamp { Ready, Shutdown, Remote, Interlock, Bypass };
inline constexpr int kCrateLamps = 5;
const char* LampName(CrateLamp lamp);  // "READY", ...

// The STATE reply: its status byte, decoded.
struct CrateStatus {
    int byte = 0;
    std::string payload;     // as the crate sent it, shown in the status box
    bool remote = false;     // bit 7
    bool shutdown = false;   // bit 6
    bool bypass = false;     // bit 5
    bool interlock = false;  // bit 4
    // Bits 2, 1 and 0: channel index 0, 1 and 2 is up and worth reading.
    std::array<bool, kChannels> channel_ready{};

    bool Ready() const { return channel_ready[0] || channel_ready[1] || channel_ready[2]; }
    bool Lit(CrateLamp lamp) const;
    bool operator==(const CrateStatus&) const = default;
};

CrateStatus CrateStatusOf(int byte, std::string payload = {});

enum class Fault { Fuse, OverCurrent, OverVoltage, PfcFail };
inline constexpr int kFaults = 4;
// "Fuse", "OverCurrent", "OverVoltage", "PFC-fail".
const char* FaultName(Fault fault);

// The channel status byte, decoded.
struct ChannelStatus {
    int byte = 0;
    bool on = false;                     // bit 0
    bool automatic = false;              // bit 1
    std::array<bool, kFaults> faults{};  // bits 6, 5, 4, 3

    bool Tripped() const { return faults[0] || faults[1] || faults[2] || faults[3]; }
    // A fault is set that `before` had clear: the channel tripped since.
    bool TrippedSince(const ChannelStatus& before) const {
        for (int fault = 0; fault < kFaults; ++fault)
            if (faults[fault] && !before.faults[fault]) return true;
        return false;
    }
    bool Has(Fault fault) const { return faults[static_cast<int>(fault)]; }
    bool operator==(const ChannelStatus&) const = default;
};

ChannelStatus ChannelStatusOf(int byte);

// "On / " or "Off / ", "Aut." or "Man.", " - ", then the faults: "Fuse", ", OverCurrent",
// ", OverVoltage", ", PFC-fail".
std::string ChannelStatusText(const ChannelStatus& status);
// The same without the blank a status with no fault ends in: "Off / Man. -".
std::string ChannelStatusWords(const ChannelStatus& status);

// One READ reply. Each value is there only when the reply held its whole field; power is voltage times
// current, which the crate does not send.
struct ChannelReading {
    std::optional<double> voltage;  // volts
    std::optional<double> sense;    // volts
    std::optional<double> current;  // amperes
    std::optional<double> power;    // watts
    std::optional<ChannelStatus> status;

    // An answer that held no field at all (the crate's "ER") is no reading.
    bool Empty() const { return !voltage && !sense && !current && !status; }
};

struct ChannelState {
    bool offline = false;                   // the crate's status says it is not ready: shown OFFLINE, not read
    std::optional<ChannelReading> reading;  // the last one, while not offline
};

struct CrateState {
    int address = 0;
    std::optional<CrateStatus> status;
    std::array<ChannelState, kChannels> channels{};
    std::optional<Instant> last_reply;  // the crate's last good reply to any frame
    Duration stale_after = kStaleAfter;
    // A watched crate that failed its last visits: "no answer", and visited seldom.
    bool silent = false;

    // No good reply for more than stale_after, or none yet.
    bool Stale(Instant now) const { return !last_reply || now - *last_reply > stale_after; }
};

}  // namespace zmk7
