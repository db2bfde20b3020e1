// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot/commanded_memory.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "crate/values.hpp"
#include "snapshot/json_file.hpp"

namespace zmk7::snapshot {

using nlohmann::json;

namespace {

// Keeps the last commanded values of each crate in a map and mirrors that map to a JSON file. Load
// fills the map from the file, Report folds each sent command into it and calls Save when
// something changed, and AddTo copies it onto the live crates. An unset optional means "never
// commanded" in memory and is written as JSON null. An empty path turns both Load and Save into
// no-ops, so the map then lives for this run only.
constexpr std::string_view kCommandedFormat = "zmk7-commanded";
constexpr int kCommandedVersion = 1;

json TenthsWindowJson(const std::optional<Window>& window) {
    if (!window) return nullptr;
    return json{{"low", window->low}, {"high", window->high}};
}

// A window in tenths, or nothing for anything but one.
std::optional<Window> WindowOf(const json& value) {
    // Both edges must be integers: 12.5 is refused, not cut to 12, and the null that
    // TenthsWindowJson writes for an unset window comes back as unset.
    if (!value.is_object() || !value.contains("low") || !value.contains("high") || !value["low"].is_number_integer() ||
        !value["high"].is_number_integer())
        return std::nullopt;
    return Window{value["low"].get<int>(), value["high"].get<int>()};
}

}  // namespace

CommandedMemory::CommandedMemory(std::string path, std::function<void(const std::string&)> trouble)
    : path_(std::move(path)), trouble_(std::move(trouble)) {}

std::string CommandedMemory::Load() {
    if (path_.empty()) return {};
    std::string text;
    bool missing = false;
    // Only a file that does not exist passes silently; one that exists but cannot be read is
    // reported.
    if (std::string error = ReadWholeFile(path_, text, &missing); !error.empty()) return missing ? "" : error;
    json whole;
    try {
        whole = json::parse(text);
    } catch (const json::parse_error& error) {
        return path_ + ": malformed at byte " + std::to_string(error.byte) + "; taken as nothing commanded";
    }
    if (!whole.is_object() || whole.value("format", "") != kCommandedFormat || !whole.contains("crates") ||
        !whole["crates"].is_array())
        return path_ + ": not the panel's record of what was commanded; taken as nothing commanded";
    // A missing version counts as 0 and passes; only a higher number than this code writes is
    // refused.
    if (whole.value("version", 0) > kCommandedVersion)
        return path_ + ": written by a newer panel; taken as nothing commanded";
    // Built aside and moved into crates_ at the end, so each early return above leaves the map as
    // it was.
    std::map<int, Commanded> crates;
    for (const json& crate : whole["crates"]) {
        if (!crate.is_object() || !crate.contains("address") || !crate["address"].is_number_integer()) continue;
        const int address = crate["address"].get<int>();
        if (address < 0 || address > kMaxCrateAddress) continue;
        // Two entries with one address merge: a field present in the later one replaces the
        // earlier, an absent one leaves it.
        Commanded& kept = crates[address];
        if (crate.contains("tolerance")) kept.tolerance = WindowOf(crate["tolerance"]);
        if (crate.contains("remote") && crate["remote"].is_boolean()) kept.remote = crate["remote"].get<bool>();
        // Channels past kChannels are ignored, and a short array leaves the remaining limits
        // unset.
        if (crate.contains("sense_limits") && crate["sense_limits"].is_array())
            for (std::size_t channel = 0; channel < crate["sense_limits"].size() && channel < kChannels; ++channel)
                kept.limits[channel] = WindowOf(crate["sense_limits"][channel]);
    }
    crates_ = std::move(crates);
    return {};
}

std::string CommandedMemory::Save() const {
    if (path_.empty()) return {};
    json crates = json::array();
    // The map iterates by address, so the same contents give the same text.
    for (const auto& [address, kept] : crates_) {
        json limits = json::array();
        for (const auto& window : kept.limits) limits.push_back(TenthsWindowJson(window));
        crates.push_back(json{{"address", address},
                              {"tolerance", TenthsWindowJson(kept.tolerance)},
                              {"remote", kept.remote ? json(*kept.remote) : json(nullptr)},
                              {"sense_limits", limits}});
    }
    const json whole{{"format", kCommandedFormat}, {"version", kCommandedVersion}, {"crates", crates}};
    return WriteFileAtomically(path_, whole.dump(1) + "\n");
}

void CommandedMemory::Report(const Event& event) {
    const auto* sent = std::get_if<event::CommandSent>(&event.body);
    if (sent == nullptr) return;
    const Command& command = sent->command;
    if (command.crate < 0 || command.crate > kMaxCrateAddress) return;
    Commanded before = Of(command.crate);
    Commanded after = before;
    switch (command.kind) {
    case CommandKind::CrateTolerance:
        // A window needs both edges; with one missing, after stays equal to before and nothing is
        // written.
        if (command.tenths && command.high_tenths) after.tolerance = Window{*command.tenths, *command.high_tenths};
        break;
    case CommandKind::SendRemote: after.remote = true; break;
    case CommandKind::SendLocal: after.remote = false; break;
    case CommandKind::ChannelLimits:
        if (command.channel >= 0 && command.channel < kChannels && command.tenths && command.high_tenths)
            after.limits[command.channel] = Window{*command.tenths, *command.high_tenths};
        break;
    default: return;
    }
    // Sending the same value again ends here, without touching the disk.
    if (after == before) return;
    // Stored before Save, because Save writes crates_. If the write fails the change still holds
    // in memory.
    crates_[command.crate] = after;
    if (std::string error = Save(); !error.empty() && trouble_) trouble_(error);
}

const Commanded& CommandedMemory::Of(int crate) const {
    // Static, so the reference returned for an unknown crate stays valid after the call.
    static const Commanded unknown;
    const auto found = crates_.find(crate);
    return found == crates_.end() ? unknown : found->second;
}

void CommandedMemory::AddTo(Live& live) const {
    // Only crates already in live are touched, and a value never commanded clears the live one.
    for (auto& [address, crate] : live.crates) {
        const Commanded& kept = Of(address);
        crate.tolerance = kept.tolerance;
        crate.remote_commanded = kept.remote;
        for (int channel = 0; channel < kChannels; ++channel) crate.channels[channel].limits = kept.limits[channel];
    }
}

std::string DefaultCommandedPath() {
    // A relative XDG_STATE_HOME is ignored, as the XDG base directory rules ask, and HOME is tried
    // next.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/zmk7/commanded.json";
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return std::string(home) + "/.local/state/zmk7/commanded.json";
    return {};
}

}  // namespace zmk7::snapshot
