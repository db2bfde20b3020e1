// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel keeps between runs: the serial port the operator last chose, the crates watched beside
// the one the address box names, and the names of the crates and channels. One QSettings file of
// organisation and application zmk7: ~/.config/zmk7/zmk7.conf, or under $XDG_CONFIG_HOME when set.
//
//   port=/dev/ttyUSB0
//   watch=0,1,5
//   [crate-5]                 the crate's address in decimal
//   name=cathode
//   [crate-5-channel-1]       channels 1 to 3, as the window numbers them
//   name=drift 1
//   [overview]
//   hv_on_threshold=50        volts: above it a channel's output shows "HV on"
//   [alarms]
//   sound=true                the audible alarm (off unless true)

#include <QString>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crate/crate_names.hpp"

class QSettings;

namespace zmk7 {

class PanelSettings {
public:
    // Told, in one line, a file that cannot be read or is damaged (the defaults are used then), or the
    // first write that fails (the panel goes on with the choice for this run).
    using Trouble = std::function<void(const std::string& what)>;

    // The user's settings file.
    explicit PanelSettings(Trouble trouble);
    // The settings file `file`, read now.
    PanelSettings(QString file, Trouble trouble);

    // The device remembered; empty when none is, or the file could not be trusted.
    const std::string& Port() const { return port_; }
    // Remembers `device` as the port, at once.
    void RememberPort(const std::string& device);

    // The crates to watch, in address order; the empty list when none are, or the list is not one.
    const std::vector<int>& Watched() const { return watched_; }
    void RememberWatched(const std::vector<int>& crates);

    // The names kept; a name that is not one is said and left out.
    const CrateNames& Names() const { return names_; }
    // Remembers a crate's or a channel's name (index 0..2), the empty one clearing it; false when
    // NameRefusal refuses it.
    bool RememberCrateName(int address, const std::string& name);
    bool RememberChannelName(int address, int channel, const std::string& name);
    // Copies the names kept into `names`.
    void LoadNames(CrateNames& names) const;

    // Volts above which a channel's output counts as high voltage on (50 V unless set).
    double HvOnThreshold() const { return hv_on_threshold_; }

    // The crates whose interlock alarm stands while the bit is set (`interlock_alarm=when-set` in the
    // crate's group); for the others it stands while the bit is clear.
    const std::set<int>& InterlockWhenSet() const { return interlock_when_set_; }

    // The audible alarm: `sound=true` in [alarms]; off without it, or with a value neither true nor false.
    bool AlarmSound() const { return alarm_sound_; }

    const QString& FileName() const { return file_; }

private:
    void Tell(const std::string& what);
    void ReadWatched(const QSettings& settings);
    void ReadNames(QSettings& settings);
    void ReadInterlockWiring(const QSettings& settings, const QString& group, int address);
    // Writes `change` to the file at once; false, said once, when it cannot be written.
    bool Write(const std::function<void(QSettings&)>& change, const std::string& lost);
    // The name in `group`, the empty one removed.
    void WriteName(const QString& group, const std::string& name);

    QString file_;
    Trouble trouble_;
    std::string port_;
    std::vector<int> watched_;
    CrateNames names_;
    double hv_on_threshold_ = 50.0;
    bool alarm_sound_ = false;
    std::set<int> interlock_when_set_;
    bool damaged_ = false;  // the file did not parse: it is written afresh
    bool write_trouble_told_ = false;
};

// A device path worth opening: absolute, no control characters.
bool PlausibleDevice(const QString& device);

}  // namespace zmk7
