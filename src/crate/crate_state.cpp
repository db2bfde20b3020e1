// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/crate_state.hpp"

#include "crate/texts.hpp"

namespace zmk7 {

namespace {

bool Bit(int byte, int bit) { return ((byte >> bit) & 1) != 0; }

}  // namespace

const char* LampName(CrateLamp lamp) {
    switch (lamp) {
    case CrateLamp::Ready: return "READY";
    case CrateLamp::Shutdown: return "SHUTDOWN";
    case CrateLamp::Remote: return "REMOTE";
    case CrateLamp::Interlock: return "INTERLOCK";
    case CrateLamp::Bypass: return "BYPASS";
    }
    return "?";
}

bool CrateStatus::Lit(CrateLamp lamp) const {
    switch (lamp) {
    case CrateLamp::Ready: return Ready();
    case CrateLamp::Shutdown: return shutdown;
    case CrateLamp::Remote: return remote;
    case CrateLamp::Interlock: return interlock;
    case CrateLamp::Bypass: return bypass;
    }
    return false;
}

CrateStatus CrateStatusOf(int byte, std::string payload) {
    CrateStatus status;
    status.byte = byte & 0xFF;
    status.payload = std::move(payload);
    status.remote = Bit(byte, 7);
    status.shutdown = Bit(byte, 6);
    status.bypass = Bit(byte, 5);
    status.interlock = Bit(byte, 4);
    status.channel_ready = {Bit(byte, 2), Bit(byte, 1), Bit(byte, 0)};
    return status;
}

const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::Fuse: return "Fuse";
    case Fault::OverCurrent: return "OverCurrent";
    case Fault::OverVoltage: return "OverVoltage";
    case Fault::PfcFail: return "PFC-fail";
    }
    return "?";
}

ChannelStatus ChannelStatusOf(int byte) {
    ChannelStatus status;
    status.byte = byte & 0xFF;
    status.on = Bit(byte, 0);
    status.automatic = Bit(byte, 1);
    status.faults = {Bit(byte, 6), Bit(byte, 5), Bit(byte, 4), Bit(byte, 3)};
    return status;
}

std::string ChannelStatusText(const ChannelStatus& status) {
    std::string text(status.on ? texts::kStatusOn : texts::kStatusOff);
    text += status.automatic ? texts::kStatusAutomatic : texts::kStatusManual;
    text += texts::kStatusFaults;
    if (status.Has(Fault::Fuse)) text += texts::kFuse;
    if (status.Has(Fault::OverCurrent)) text += texts::kOverCurrent;
    if (status.Has(Fault::OverVoltage)) text += texts::kOverVoltage;
    if (status.Has(Fault::PfcFail)) text += texts::kPfcFail;
    return text;
}

std::string ChannelStatusWords(const ChannelStatus& status) {
    std::string words = ChannelStatusText(status);
    while (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

}  // namespace zmk7
