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
//   ramp_up=10                the channel's policy: V/s (0 or absent: no ramp)
//   ramp_down=100
//   max_voltage=800.0         volts (blank or absent: no limit)
//   trip_overcurrent=off      none, off, ramp-down or all-off; trip_fuse, trip_overvoltage, trip_pfc too
//   [overview]
//   hv_on_threshold=50        volts: above it a channel's output shows "HV on"
//   [alarms]
//   sound=true                the audible alarm (off unless true)
//
// The channels' policies are read from the system's file too, /etc/xdg/zmk7/zmk7.conf, where a lab keeps
// them with its comments: QSettings writes the user's file anew without any. The panel never writes it,
// and a key in the user's group wins over the same key in the system's.

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "crate/crate_names.hpp"
#include "ramp/channel_policy.hpp"

class QSettings;

namespace zmk7 {

class PanelSettings {
public:
    // Told, in one line, a file that cannot be read or is damaged (the defaults are used then), or the
    // first write that fails (the panel goes on with the choice for this run).
    using Trouble = std::function<void(const std::string& what)>;

    // The user's settings file, and the system's for the channels' policies.
    explicit PanelSettings(Trouble trouble);
    // The settings file `file` alone, read now.
    PanelSettings(QString file, Trouble trouble);
    // The settings file `file` and, for the channels' policies, `system_file` (none when empty), read now.
    PanelSettings(QString file, QString system_file, Trouble trouble);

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

    // The messages' language as `language=` says ("en", "auto"); empty when it says none.
    const QString& Language() const { return language_; }

    // Volts above which a channel's output counts as high voltage on (50 V unless set).
    double HvOnThreshold() const { return hv_on_threshold_; }

    // The crates whose interlock alarm stands while the bit is set (`interlock_alarm=when-set` in the
    // crate's group); for the others it stands while the bit is clear.
    const std::set<int>& InterlockWhenSet() const { return interlock_when_set_; }

    // The audible alarm: `sound=true` in [alarms]; off without it, or with a value neither true nor false.
    bool AlarmSound() const { return alarm_sound_; }

    // Each channel's policy that either file sets a key of, by crate and channel index 0..2; a value that
    // is not valid was said once and taken as absent.
    const std::map<std::pair<int, int>, ramp::ChannelPolicy>& Policies() const { return policies_; }
    // The channel's policy; the default one (no ramp, no limit, no trip action) when no file sets any.
    ramp::ChannelPolicy Policy(int crate, int channel) const;
    // Writes every policy key of the channel's group to the user's file, each explicitly (a rate of 0, a
    // blank max_voltage, trip none), so that the system's file no longer shows through; the name stays.
    // False, nothing written, for a crate or channel out of range, a value the file could not hold
    // (a rate too slow to move, a limit above 999.9 V), or a write that fails.
    bool RememberPolicy(int crate, int channel, const ramp::ChannelPolicy& policy);

    const QString& FileName() const { return file_; }
    // Empty when no system file is read.
    const QString& SystemFileName() const { return system_file_; }

private:
    // Everything but the policies; false when the file cannot be used at all.
    bool ReadUserFile();
    void ReadPolicies(bool user_usable);
    void Tell(const std::string& what);
    void ReadWatched(const QSettings& settings);
    void ReadNames(QSettings& settings);
    void ReadInterlockWiring(const QSettings& settings, const QString& group, int address);
    // Writes `change` to the file at once; false, said once, when it cannot be written.
    bool Write(const std::function<void(QSettings&)>& change, const std::string& lost);
    // The name in `group`, the empty one removed.
    void WriteName(const QString& group, const std::string& name);

    QString file_;
    QString system_file_;
    Trouble trouble_;
    std::string port_;
    std::vector<int> watched_;
    CrateNames names_;
    double hv_on_threshold_ = 50.0;
    bool alarm_sound_ = false;
    QString language_;
    std::set<int> interlock_when_set_;
    std::map<std::pair<int, int>, ramp::ChannelPolicy> policies_;
    bool damaged_ = false;  // the file did not parse: it is written afresh
    bool write_trouble_told_ = false;
};

// A rate as the settings file and the channel settings write it: the shortest digits that read back as
// the same rate, "10", "10.5"; "0" for no ramp.
std::string RateText(const std::optional<double>& rate);
// Tenths as volts with their one decimal, "800.0"; blank for no limit.
std::string MaxVoltageText(const std::optional<int>& tenths);

// Where a lab keeps the channels' policies for every user: /etc/xdg/zmk7/zmk7.conf.
QString SystemSettingsFile();

// A device path worth opening: absolute, no control characters.
bool PlausibleDevice(const QString& device);

}  // namespace zmk7
