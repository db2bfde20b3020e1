/*
 * Turns each operator command into at most one frame on the link. An addressed command first needs
 * the tick's crate address; one that carries voltages then reads its boxes through a single
 * Entries object and is sent only when AllUsable returns true. A missing address or an unusable
 * box ends the command with one message box and no frame. The two broadcasts skip both checks and
 * hand their text straight to Link::Broadcast. The reply that SendFrame returns is dropped.
 */
#include "logic/commands/operations.hpp"

#include <string>
#include <vector>

#include "logic/commands/command_text.hpp"

namespace zmk7 {

namespace {

constexpr const char* kNoAddressMessage =
    "Adresa desky není platná: zadejte celé číslo od 0 do 255.\nPříkaz nebyl odeslán.";

// The boxes the operator types voltages into, named as the operator knows them.
std::string EntryName(Entry entry, int channel) {
    // Channel indexes start at 0 while the operator counts from 1, so index 0 gives " kanálu 1".
    // The two 200 V names leave the suffix out, because CrateTolerance passes channel 0 for them
    // without meaning a channel.
    const std::string of_channel = " kanálu " + std::to_string(channel + 1);
    switch (entry) {
    case Entry::txtVset: return "nastavené napětí" + of_channel;
    case Entry::LowSense: return "dolní mez" + of_channel;
    case Entry::HighSense: return "horní mez" + of_channel;
    case Entry::Low200: return "dolní mez tolerance 200 V";
    case Entry::High200: return "horní mez tolerance 200 V";
    }
    return "hodnota";
}

// The entry boxes of one command, read all at once; either every value or one message.
class Entries {
public:
    explicit Entries(Toolkit& toolkit) : toolkit_(toolkit) {}

    // A refused box yields 0.0, which is also a valid voltage, so the value means nothing until
    // AllUsable has returned true.
    double Read(Entry entry, int channel) {
        if (auto value = ParseEntry(toolkit_.EntryText(entry, channel))) return *value;
        refused_.push_back(EntryName(entry, channel));
        return 0.0;
    }

    // Tells the operator which boxes were refused; true when all were usable.
    bool AllUsable() {
        if (refused_.empty()) return true;
        std::string names = refused_.front();
        for (std::size_t i = 1; i < refused_.size(); ++i) {
            // The last name is joined by " a ", earlier ones by a comma. Two refused limits of
            // channel index 0 give "dolní mez kanálu 1 a horní mez kanálu 1".
            names += (i + 1 == refused_.size() ? " a " : ", ") + refused_[i];
        }
        toolkit_.MessageBox("Neplatná hodnota: " + names +
                                ".\nZadejte číslo od 0,0 do 999,9 (s desetinnou tečkou nebo čárkou)."
                                "\nPříkaz nebyl odeslán.",
                            kInputErrorTitle, MessageButtons::Ok);
        return false;
    }

private:
    Toolkit& toolkit_;
    std::vector<std::string> refused_;
};

// The crate address of the tick, or nothing after telling the operator.
std::optional<int> AddressOrMessage(CommandTarget& target) {
    // By the time the empty address is returned the operator has been told, so callers just return
    // without a second message.
    if (!target.address) target.toolkit.MessageBox(kNoAddressMessage, kInputErrorTitle, MessageButtons::Ok);
    return target.address;
}

// `build` runs only once the address is known, so it takes a plain int. LocalText and RemoteText
// are passed as they are; the channel commands wrap theirs in a lambda that carries the channel.
template <typename BuildText>
void SendAddressed(CommandTarget& target, BuildText build) {
    if (auto address = AddressOrMessage(target)) target.link.SendFrame(build(*address));
}

}  // namespace

void SendLocal(CommandTarget& target) { SendAddressed(target, LocalText); }
void SendRemote(CommandTarget& target) { SendAddressed(target, RemoteText); }

void ChannelOn(CommandTarget& target, int channel) {
    SendAddressed(target, [channel](int address) { return OnText(address, channel); });
}
void ChannelOff(CommandTarget& target, int channel) {
    SendAddressed(target, [channel](int address) { return OffText(address, channel); });
}
void ChannelMan(CommandTarget& target, int channel) {
    SendAddressed(target, [channel](int address) { return ManText(address, channel); });
}
void ChannelAut(CommandTarget& target, int channel) {
    SendAddressed(target, [channel](int address) { return AutText(address, channel); });
}

void ChannelVset(CommandTarget& target, int channel) {
    // The address is checked before any box is read, so a tick without one shows a single message
    // even if the voltage is unusable too.
    auto address = AddressOrMessage(target);
    if (!address) return;
    Entries entries(target.toolkit);
    const double volts = entries.Read(Entry::txtVset, channel);
    if (entries.AllUsable()) target.link.SendFrame(VsetText(*address, channel, volts));
}

void ChannelLimits(CommandTarget& target, int channel) {
    auto address = AddressOrMessage(target);
    if (!address) return;
    Entries entries(target.toolkit);
    // Both limits are read before AllUsable is asked, so that one message can name both boxes.
    // Asking after each read would stop at the first.
    const double low = entries.Read(Entry::LowSense, channel);
    const double high = entries.Read(Entry::HighSense, channel);
    if (entries.AllUsable()) target.link.SendFrame(LimitsText(*address, channel, low, high));
}

void CrateTolerance(CommandTarget& target) {
    auto address = AddressOrMessage(target);
    if (!address) return;
    Entries entries(target.toolkit);
    const double low = entries.Read(Entry::Low200, 0);
    const double high = entries.Read(Entry::High200, 0);
    if (entries.AllUsable()) target.link.SendFrame(ToleranceText(*address, low, high));
}

void AllOff(CommandTarget& target) { target.link.Broadcast(AllOffText()); }
void RestoreAll(CommandTarget& target) { target.link.Broadcast(RestoreText()); }

}  // namespace zmk7
