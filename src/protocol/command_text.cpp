// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/command_text.hpp"

namespace zmk7 {

namespace {

// Builds the command texts from plain numbers. Addressed commands start with "@" and the crate's
// two hex digits, followed by a channel digit where one channel is meant; the two broadcasts are
// fixed strings. CommandText picks the text by the command's kind and takes values already counted
// in tenths, while the builders taking volts convert them through TenthsField first.
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string Addressed(int address) { return "@" + AddressField(address); }

std::string PerChannel(int address, int channel, std::string_view word) {
    std::string text = Addressed(address);
    text += ChannelDigit(channel);
    text += word;
    return text;
}

}  // namespace

std::string AddressField(int address) {
    // Only the low byte is kept, so 10 gives "0A" and 256 wraps round to "00".
    const unsigned byte = static_cast<unsigned>(address) & 0xFFu;
    return {kHexDigits[byte >> 4], kHexDigits[byte & 0xFu]};
}

// Only the low four bits count: channel 10 is "A" and 16 wraps to "0".
char ChannelDigit(int channel) { return kHexDigits[static_cast<unsigned>(channel) & 0xFu]; }

std::string TenthsField(double volts) { return TenthsDigits(TenthsOf(volts)); }

std::string TenthsDigits(int tenths) {
    // The four leading zeros guarantee enough characters for the cut below: 70 becomes "000070",
    // then "0070". The remainder drops higher digits, so 12345 gives "2345".
    std::string field = "0000" + std::to_string(tenths < 0 ? 0 : tenths % 10000);
    return field.substr(field.size() - 4);
}

std::string LocalText(int address) { return Addressed(address) + "LOCAL"; }
std::string RemoteText(int address) { return Addressed(address) + "REMOT"; }
std::string OnText(int address, int channel) { return PerChannel(address, channel, "ON  "); }
std::string OffText(int address, int channel) { return PerChannel(address, channel, "OFF "); }
std::string ManText(int address, int channel) { return PerChannel(address, channel, "MAN "); }
std::string AutText(int address, int channel) { return PerChannel(address, channel, "AUT "); }

std::string VsetText(int address, int channel, double volts) {
    return PerChannel(address, channel, "SET") + TenthsField(volts);
}

std::string LimitsText(int address, int channel, double low, double high) {
    return PerChannel(address, channel, "SLIMIT") + TenthsField(low) + TenthsField(high);
}

// The same word as in LimitsText; only the missing channel digit tells the two texts apart.
std::string ToleranceText(int address, double low, double high) {
    return Addressed(address) + "SLIMIT" + TenthsField(low) + TenthsField(high);
}

std::string ReadText(int address, int channel) { return PerChannel(address, channel, "READ"); }
std::string StateText(int address) { return Addressed(address) + "STATE"; }

std::string AllOffText() { return "*SDOWN*"; }
std::string RestoreText() { return "*START*"; }

std::string CommandText(const Command& c) {
    // A command without a value goes out with "0000" in that field.
    const int low = c.tenths.value_or(0);
    const int high = c.high_tenths.value_or(0);
    switch (c.kind) {
    case CommandKind::CrateTolerance: return Addressed(c.crate) + "SLIMIT" + TenthsDigits(low) + TenthsDigits(high);
    case CommandKind::AllOff: return AllOffText();
    case CommandKind::RestoreAll: return RestoreText();
    case CommandKind::SendRemote: return RemoteText(c.crate);
    case CommandKind::SendLocal: return LocalText(c.crate);
    case CommandKind::ChannelOn: return OnText(c.crate, c.channel);
    case CommandKind::ChannelOff: return OffText(c.crate, c.channel);
    case CommandKind::ChannelMan: return ManText(c.crate, c.channel);
    case CommandKind::ChannelAut: return AutText(c.crate, c.channel);
    case CommandKind::ChannelVset: return PerChannel(c.crate, c.channel, "SET") + TenthsDigits(low);
    case CommandKind::ChannelLimits:
        return PerChannel(c.crate, c.channel, "SLIMIT") + TenthsDigits(low) + TenthsDigits(high);
    }
    // Reached only by a kind that matches no case above; the text is then empty.
    return {};
}

}  // namespace zmk7
