// SPDX-License-Identifier: GPL-3.0-or-later
#include "crate/alarm_text.hpp"

namespace zmk7 {

std::string AlarmText(const Alarm& alarm, const CrateNames& names) {
    const AlarmKey& key = alarm.key;
    std::string text(KindPhrase(key.kind).en);
    if (key.fault) text += std::string(": ") + FaultName(*key.fault);
    if (key.crate) {
        text += " \u2014 " + names.Label(*key.crate);
        if (key.channel >= 0) {
            text += " channel " + std::to_string(key.channel + 1);
            if (const std::string name = names.Channel(*key.crate, key.channel); !name.empty())
                text += " (" + name + ")";
        }
    } else if (!alarm.detail.empty()) {
        text += " \u2014 " + alarm.detail;
    }
    return text;
}

}  // namespace zmk7
