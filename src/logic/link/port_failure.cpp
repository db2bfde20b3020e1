/*
 * Builds the Czech message texts for a serial port that will not open: the device, the reason if
 * there is one, advice chosen by the kind of error, and a note that opening will be tried again.
 * The broadcast variant puts a line in front saying that the command was not sent and reuses the
 * rest.
 */
#include "logic/link/port_failure.hpp"

namespace zmk7 {

namespace {

std::string_view Remedy(OpenError error) {
    switch (error) {
    case OpenError::NotFound:
        return "Zařízení neexistuje. Připojte převodník, nebo zvolte jiné zařízení volbou --port "
               "(například --port /dev/ttyUSB0).";
    case OpenError::PermissionDenied:
        return "Uživatel nemá k zařízení přístup. Přidejte ho do skupiny dialout "
               "(sudo usermod -aG dialout $USER), odhlaste se a znovu se přihlaste.";
    case OpenError::Busy: return "Port používá jiný program. Ukončete ho.";
    // Both fall through to the general advice below. Link::EnsureOpen also returns Other when
    // OpenPort reports no error but the port is still closed.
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
    // Without a reason the parentheses are left out too.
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

std::string BroadcastNotSentText(std::string_view b, std::string_view device, OpenError error,
                                 std::string_view reason) {
    std::string text = "Povel ";
    text += b;
    text += " nebyl odeslán!\n\n";
    return text + PortFailureText(device, error, reason);
}

}  // namespace zmk7
