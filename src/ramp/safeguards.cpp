// SPDX-License-Identifier: GPL-3.0-or-later
#include "ramp/safeguards.hpp"

#include "crate/texts.hpp"

namespace zmk7::ramp {

namespace {

// Points into the map itself, so there is no copy, and null stands for a missing key. The pointer
// holds until that entry is erased.
template <class Map>
auto Find(const Map& map, ChannelKey key) -> const typename Map::mapped_type* {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

void Safeguards::SetPolicy(ChannelKey key, const ChannelPolicy& policy) { policies_[key] = policy; }

const ChannelPolicy& Safeguards::Policy(ChannelKey key) const {
    // Static, so that the reference handed back for a channel without a policy outlives the call.
    static const ChannelPolicy none;
    const ChannelPolicy* policy = Find(policies_, key);
    return policy ? *policy : none;
}

std::optional<int> Safeguards::LastAnswered(ChannelKey key) const {
    const int* tenths = Find(answered_, key);
    return tenths ? std::optional<int>(*tenths) : std::nullopt;
}

std::optional<int> Safeguards::LastCommanded(ChannelKey key) const {
    const int* tenths = Find(commanded_, key);
    return tenths ? std::optional<int>(*tenths) : std::nullopt;
}

std::optional<int> Safeguards::LimitBroken(ChannelKey key, int tenths) const {
    const std::optional<int>& limit = Policy(key).max_voltage;
    // The limit itself is allowed: with a limit of 8000 tenths, 8000 passes and 8001 returns 8000.
    if (limit && tenths > *limit) return limit;
    return std::nullopt;
}

const Ramp* Safeguards::RampOf(ChannelKey key) const { return Find(ramps_, key); }

const Latch* Safeguards::LatchOf(ChannelKey key) const { return Find(latches_, key); }

FaultNews Safeguards::NoteStatus(ChannelKey key, const ChannelStatus& status) {
    FaultNews news;
    // An existing entry is left untouched, so `seen->second` is still the earlier reading until it
    // is overwritten below.
    const auto [seen, first] = seen_.try_emplace(key, status);
    news.first = first;
    // A first reading is compared with a default status, so faults already standing then are news
    // too; `first` lets the caller tell them apart.
    const ChannelStatus before = first ? ChannelStatus{} : seen->second;
    for (int fault = 0; fault < kFaults; ++fault)
        if (status.faults[fault] && !before.faults[fault]) news.appeared.push_back(static_cast<Fault>(fault));
    seen->second = status;
    return news;
}

std::string RampingText(const Ramp& ramp) {
    return RampingText(ramp.target, SecondsLeft(ramp.at, ramp.target, ramp.rates));
}

}  // namespace zmk7::ramp
