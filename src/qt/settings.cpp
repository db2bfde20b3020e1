// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/settings.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <cmath>
#include <utility>

#include "crate/values.hpp"

namespace zmk7 {

namespace {

const char* const kPortKey = "port";
const char* const kWatchKey = "watch";
const char* const kNameKey = "name";
const char* const kInterlockAlarmKey = "interlock_alarm";
const char* const kHvOnKey = "overview/hv_on_threshold";
const char* const kAlarmSoundKey = "alarms/sound";

QString CrateGroup(int address) { return QStringLiteral("crate-%1").arg(address); }
// Channel index 0..2, numbered 1..3 as the window numbers them.
QString ChannelGroup(int address, int channel) {
    return QStringLiteral("crate-%1-channel-%2").arg(address).arg(channel + 1);
}

// A value written by hand "0,1,5" reads as a list of three; written by the panel, as one text.
QString TextOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Where QSettings keeps organisation zmk7's application zmk7 for the user. Not asked of a QSettings made
// for it: that one would read the file first, and the reader after it would not learn it is damaged.
QString UserSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zmk7/zmk7.conf");
}

}  // namespace

bool PlausibleDevice(const QString& device) {
    if (!device.startsWith(QLatin1Char('/'))) return false;
    for (const QChar c : device)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

PanelSettings::PanelSettings(Trouble trouble) : PanelSettings(UserSettingsFile(), std::move(trouble)) {}

PanelSettings::PanelSettings(QString file, Trouble trouble) : file_(std::move(file)), trouble_(std::move(trouble)) {
    // Read once: Qt keeps what it parsed for the process, and would not say twice that a file is damaged.
    const QSettings settings(file_, QSettings::NativeFormat);
    const std::string name = file_.toStdString();
    // Qt parses the file at the first read, and only then knows whether it can.
    const QVariant port = settings.value(QLatin1String(kPortKey));
    switch (settings.status()) {
    case QSettings::AccessError: Tell("cannot read the settings file " + name + "; the defaults are used"); return;
    case QSettings::FormatError:
        damaged_ = true;
        Tell("the settings file " + name + " is damaged; the defaults are used");
        return;
    case QSettings::NoError: break;
    }
    ReadWatched(settings);
    QSettings names(file_, QSettings::NativeFormat);
    ReadNames(names);
    if (const QVariant threshold = settings.value(QLatin1String(kHvOnKey)); threshold.isValid()) {
        bool number = false;
        const double volts = threshold.toString().toDouble(&number);
        if (number && std::isfinite(volts) && volts >= 0 && volts <= 1000)
            hv_on_threshold_ = volts;
        else
            Tell("the settings file " + name + " holds no voltage from 0 to 1000 as " + kHvOnKey + "; 50 V is used");
    }
    if (const QVariant sound = settings.value(QLatin1String(kAlarmSoundKey)); sound.isValid()) {
        const QString text = TextOf(sound).trimmed().toLower();
        if (text == QLatin1String("true"))
            alarm_sound_ = true;
        else if (text != QLatin1String("false"))
            Tell("the settings file " + name + " holds neither true nor false as " + kAlarmSoundKey +
                 "; the alarm sound is off");
    }
    if (!port.isValid()) return;
    const QString device = port.toString();
    if (port.typeId() != QMetaType::QString || !PlausibleDevice(device)) {
        Tell("the settings file " + name + " names no device as the port; the default is used");
        return;
    }
    port_ = device.toStdString();
}

void PanelSettings::ReadWatched(const QSettings& settings) {
    const QVariant watch = settings.value(QLatin1String(kWatchKey));
    if (!watch.isValid()) return;
    const std::optional<std::vector<int>> crates = ParseCrateList(TextOf(watch).toStdString());
    if (!crates) {
        Tell("the settings file " + file_.toStdString() +
             " holds no list of crate addresses as watch; none is watched");
        return;
    }
    watched_ = *crates;
}

void PanelSettings::ReadNames(QSettings& settings) {
    for (const QString& group : settings.childGroups()) {
        if (!group.startsWith(QLatin1String("crate-"))) continue;
        const QStringList parts = group.split(QLatin1Char('-'));
        bool address_ok = false;
        const int address = parts.value(1).toInt(&address_ok);
        int channel = -1;
        if (parts.size() == 4 && parts[2] == QLatin1String("channel")) {
            bool channel_ok = false;
            channel = parts[3].toInt(&channel_ok) - 1;
            if (!channel_ok || channel < 0 || channel > 2) continue;
        } else if (parts.size() != 2) {
            continue;
        }
        if (!address_ok || address < 0 || address > kMaxCrateAddress) continue;
        if (channel < 0) ReadInterlockWiring(settings, group, address);
        const QVariant value = settings.value(group + QLatin1Char('/') + QLatin1String(kNameKey));
        if (!value.isValid()) continue;
        const std::string text = TextOf(value).toStdString();
        if (const std::optional<std::string> refusal = NameRefusal(text)) {
            Tell("the settings file " + file_.toStdString() + " holds no name in [" + group.toStdString() +
                 "]: " + *refusal);
            continue;
        }
        if (channel < 0)
            names_.SetCrate(address, text);
        else
            names_.SetChannel(address, channel, text);
    }
}

// How the crate's interlock is wired: its alarm while the bit is clear (a closed loop sets it), or
// "when-set" for a crate wired the other way.
void PanelSettings::ReadInterlockWiring(const QSettings& settings, const QString& group, int address) {
    const QVariant value = settings.value(group + QLatin1Char('/') + QLatin1String(kInterlockAlarmKey));
    if (!value.isValid()) return;
    const QString text = TextOf(value).trimmed();
    if (text == QLatin1String("when-set"))
        interlock_when_set_.insert(address);
    else if (text != QLatin1String("when-clear"))
        Tell("the settings file " + file_.toStdString() + " holds neither when-clear nor when-set as " +
             kInterlockAlarmKey + " in [" + group.toStdString() + "]; when-clear is used");
}

bool PanelSettings::Write(const std::function<void(QSettings&)>& change, const std::string& lost) {
    QSettings settings(file_, QSettings::NativeFormat);
    // A damaged file keeps nothing worth keeping: it is written anew.
    if (damaged_) settings.clear();
    change(settings);
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (!write_trouble_told_) Tell("cannot write the settings file " + file_.toStdString() + "; " + lost);
        write_trouble_told_ = true;
        return false;
    }
    damaged_ = false;
    return true;
}

void PanelSettings::RememberWatched(const std::vector<int>& crates) {
    watched_ = crates;
    Write(
        [&crates](QSettings& settings) {
            settings.setValue(QLatin1String(kWatchKey), QString::fromStdString(CrateListText(crates)));
        },
        "the crates watched are not remembered");
}

bool PanelSettings::RememberCrateName(int address, const std::string& name) {
    if (!names_.SetCrate(address, name)) return false;
    WriteName(CrateGroup(address), name);
    return true;
}

bool PanelSettings::RememberChannelName(int address, int channel, const std::string& name) {
    if (!names_.SetChannel(address, channel, name)) return false;
    WriteName(ChannelGroup(address, channel), name);
    return true;
}

void PanelSettings::WriteName(const QString& group, const std::string& name) {
    Write(
        [&](QSettings& settings) {
            const QString key = group + QLatin1Char('/') + QLatin1String(kNameKey);
            if (name.empty())
                settings.remove(key);
            else
                settings.setValue(key, QString::fromStdString(name));
        },
        "the name is not remembered");
}

void PanelSettings::LoadNames(CrateNames& names) const {
    for (const auto& [address, name] : names_.Crates()) names.SetCrate(address, name);
    for (const auto& [key, name] : names_.Channels()) names.SetChannel(key.first, key.second, name);
}

void PanelSettings::RememberPort(const std::string& device) {
    if (Write([&device](
                  QSettings& settings) { settings.setValue(QLatin1String(kPortKey), QString::fromStdString(device)); },
              "the port chosen is not remembered"))
        port_ = device;
}

void PanelSettings::Tell(const std::string& what) {
    if (trouble_) trouble_(what);
}

}  // namespace zmk7
