// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/port_failure.hpp"

#include "crate/texts.hpp"

namespace zmk7 {

namespace {

std::string_view Remedy(OpenError error) {
    switch (error) {
    case OpenError::NotFound: return texts::kPortNotFound;
    case OpenError::PermissionDenied: return texts::kPortPermissionDenied;
    case OpenError::Busy: return texts::kPortBusy;
    case OpenError::Other:
    case OpenError::None: break;
    }
    return texts::kPortOther;
}

}  // namespace

std::string PortFailureText(std::string_view device, OpenError error, std::string_view reason,
                            std::string_view holder) {
    std::string text(texts::kPortFailureStart);
    text += device;
    text += texts::kPortFailureCannotOpen;
    if (!reason.empty()) {
        text += " (";
        text += reason;
        text += ")";
    }
    text += ".\n\n";
    if (error == OpenError::Busy && !holder.empty()) {
        text += texts::kPortBusyHeldStart;
        text += holder;
        text += texts::kPortBusyHeldEnd;
    } else {
        text += Remedy(error);
    }
    text += "\n\n";
    text += texts::kPortRetried;
    return text;
}

std::string BroadcastNotSentText(std::string_view b, std::string_view device, OpenError error, std::string_view reason,
                                 std::string_view holder) {
    std::string text(texts::kBroadcastNotSentStart);
    text += b;
    text += texts::kBroadcastNotSentEnd;
    text += "\n\n";
    return text + PortFailureText(device, error, reason, holder);
}

}  // namespace zmk7
