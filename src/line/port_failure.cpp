// SPDX-License-Identifier: GPL-3.0-or-later
#include "line/port_failure.hpp"

#include "crate/texts.hpp"

namespace zmk7 {

namespace {

// Builds the text shown when a port open fails, from the PortFailure the port filled in. The cause
// is worded first, then Remedy maps the kind of error to advice, with Other and None sharing the
// general one.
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

Message PortFailureText(std::string_view device, const PortFailure& failure) {
    Message what = Text(texts::kPortCannotOpen, {Value(std::string(device))});
    // The system's errno goes before the port's own words; with 0 and an empty reason the message
    // names the device alone.
    if (failure.system_error != 0)
        what = Text(texts::kPortCannotOpenBecause, {Value(std::string(device)), SystemError(failure.system_error)});
    else if (!failure.reason.empty())
        what = Text(texts::kPortCannotOpenBecause, {Value(std::string(device)), Value(failure.reason)});
    // A busy port whose holder is unknown falls back to the general busy advice.
    Message remedy = failure.error == OpenError::Busy && !failure.holder.empty()
                         ? Text(texts::kPortBusyHeld, {Value(failure.holder)})
                         : Text(Remedy(failure.error));
    return Paragraphs({std::move(what), std::move(remedy), Text(texts::kPortRetried)});
}

Message BroadcastNotSentText(std::string_view b, std::string_view device, const PortFailure& failure) {
    Message text = PortFailureText(device, failure);
    // Goes in front of the paragraphs PortFailureText put together, which this expects to find in
    // `args`.
    text.args.insert(text.args.begin(), Text(texts::kBroadcastNotSent, {Value(std::string(b))}));
    return text;
}

}  // namespace zmk7
