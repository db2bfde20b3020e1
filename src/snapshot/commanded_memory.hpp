// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What was last commanded of each crate, kept across runs: the tolerance window and REMOTE/LOCAL per
// crate, the sense limits per channel. The crate answers none of these back, so the panel keeps what it
// sent. Heard from the stream's CommandSent; written to a small JSON file at each change and read at start.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "crate/event_sink.hpp"
#include "snapshot/snapshot.hpp"

namespace zmk7::snapshot {

struct Commanded {
    std::optional<Window> tolerance;
    std::optional<bool> remote;
    std::array<std::optional<Window>, kChannels> limits{};
    bool operator==(const Commanded&) const = default;
};

class CommandedMemory final : public EventSink {
public:
    // `path` empty: kept for this run only. `trouble` hears a file that could not be written, once per
    // change; it may be empty.
    explicit CommandedMemory(std::string path, std::function<void(const std::string&)> trouble = {});

    // Reads the file; a missing file is no error (nothing commanded yet). The error as text, empty when read.
    std::string Load();

    // A change is written at once: the file is a few hundred bytes and changes only when the operator
    // or a procedure sends a tolerance, a REMOTE/LOCAL or a channel's limits.
    void Report(const Event& event) override;

    // Unknown for a crate never commanded.
    const Commanded& Of(int crate) const;
    const std::map<int, Commanded>& All() const { return crates_; }
    // Its values into a live crate's.
    void AddTo(Live& live) const;

    const std::string& Path() const { return path_; }
    std::string Save() const;

private:
    std::string path_;
    std::function<void(const std::string&)> trouble_;
    std::map<int, Commanded> crates_;
};

// $XDG_STATE_HOME/zmk7/commanded.json, or ~/.local/state/zmk7/commanded.json; empty when neither is set.
std::string DefaultCommandedPath();

}  // namespace zmk7::snapshot
