#include "window/startup.hpp"

namespace zmk7 {

namespace {

constexpr int kCommPort = 1;
constexpr std::string_view kSettings = "4800,N,8,1";
constexpr int kInputLen = 120;
constexpr int kTextMode = 0;
constexpr int kAddresses = 16;

std::string_view Remedy(OpenError error) {
    switch (error) {
    case OpenError::NotFound:
        return "Zařízení neexistuje. Připojte převodník, nebo zvolte jiné zařízení volbou --port "
               "(například --port /dev/ttyUSB0).";
    case OpenError::PermissionDenied:
        return "Uživatel nemá k zařízení přístup. Přidejte ho do skupiny dialout "
               "(sudo usermod -aG dialout $USER), odhlaste se a znovu se přihlaste.";
    case OpenError::Busy: return "Port používá jiný program. Ukončete ho.";
    case OpenError::Other:
    case OpenError::None: break;
    }
    return "Zkontrolujte zařízení a jeho připojení.";
}

}  // namespace

std::string PortFailureText(std::string_view device, OpenError error, std::string_view reason) {
    std::string text = "Sériový port ";
    text += device;
    text += " nelze otevřít";
    if (!reason.empty()) {
        text += " (";
        text += reason;
        text += ")";
    }
    text += ".\n\n";
    text += Remedy(error);
    text += "\n\nPanel běží dál a před každým spojením se zdrojem zkusí port otevřít znovu.";
    return text;
}

void FormLoad(Toolkit& toolkit, Port& port) {
    if (port.PortOpen()) port.ClosePort();
    port.SetCommPort(kCommPort);
    port.SetSettings(kSettings);
    port.SetInputLen(kInputLen);
    std::string reason;
    const OpenError failure = port.OpenPort(reason);
    // Text mode is set on the open port.
    port.SetInputMode(kTextMode);
    for (int address = 0; address < kAddresses; ++address) toolkit.AppendAddress(std::to_string(address));
    // Reported once the list is full, so that start-up is complete behind the message.
    if (failure != OpenError::None)
        toolkit.MessageBox(PortFailureText(port.DeviceName(), failure, reason), kPortFailureTitle, MessageButtons::Ok);
}

}  // namespace zmk7
