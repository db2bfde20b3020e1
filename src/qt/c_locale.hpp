// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panel's files, numbers and times in the C locale, whatever the operator's locale.

namespace zmk7 {

// Call right after each Q(Core|Gui)Application is made: its constructor takes every category from the
// environment, and a decimal comma would then reach the logs, the metrics, MQTT, the settings and the
// spin boxes. The system's reasons in the journal and on standard error are English (the C locale's),
// as the rest of them; a message to the operator renders its own in the operator's language. Characters
// (UTF-8) stay as the environment says.
void KeepFormatsInTheCLocale();

}  // namespace zmk7
