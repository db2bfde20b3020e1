// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The crates of --simulate: simulated crates on one line, on their own thread, as separate devices would
// be, behind a symlink in a private directory. The panel opens the symlink, so it finds the line again
// after a drop although the device behind it has changed. Control words come from a descriptor, one a line.

#include <QSocketNotifier>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.hpp"

namespace zmk7 {

struct SimulatedCrateSettings {
    std::vector<int> addresses{0};  // the simulated crates on the line
    std::string record_path;        // one line per frame received; none when empty
    bool trace = false;             // control answers and line openings to stderr
    // The load on every channel of every crate.
    double load_ohms = sim::CrateSettings{}.load_ohms;
};

class SimulatedCrate {
public:
    // The line is up when this returns; throws std::exception with the reason when it cannot be.
    explicit SimulatedCrate(const SimulatedCrateSettings& settings);
    ~SimulatedCrate();
    SimulatedCrate(const SimulatedCrate&) = delete;
    SimulatedCrate& operator=(const SimulatedCrate&) = delete;

    // The path the panel opens.
    const std::string& LinkPath() const { return link_path_; }

    // Reads control words from `descriptor` as they come, in the event loop; "quit" calls `quit`.
    // An end of input stops the reading, not the crate.
    void ReadControls(int descriptor, std::function<void()> quit);

    // Stops the crate and removes the directory with its symlink; quick, and safe to call again.
    void Stop();

private:
    void ReadAvailable();
    void HandleLine(const std::string& line);

    SimulatedCrateSettings settings_;
    QTemporaryDir directory_;
    std::string link_path_;
    std::unique_ptr<sim::Simulator> simulator_;
    std::unique_ptr<QSocketNotifier> controls_;
    int descriptor_ = -1;
    std::string pending_;    // the control line read so far
    bool overlong_ = false;  // the line read so far is too long to be a control; dropped at its end
    std::function<void()> quit_;
};

}  // namespace zmk7
