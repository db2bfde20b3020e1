// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/settings.hpp"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <utility>

#include "crate/values.hpp"

namespace zmk7 {

namespace {

// Loads the panel's remembered choices when a PanelSettings is constructed and writes each later
// change back to the user's file at once. Construction reads the user's file first, for the port,
// watch list, names, threshold, sound and language. It then merges the channel policies key by key
// from that file and an optional system file. Getters afterwards serve the copies held in memory.
// The Remember methods change the file through Write, and trouble in either direction is reported
// through Tell.
const char* const kPortKey = "port";
const char* const kLanguageKey = "language";
const char* const kWatchKey = "watch";
const char* const kNameKey = "name";
const char* const kInterlockAlarmKey = "interlock_alarm";
const char* const kHvOnKey = "overview/hv_on_threshold";
const char* const kAlarmSoundKey = "alarms/sound";

QString CrateGroup(int address) { return QStringLiteral("crate-%1").arg(address); }
// Channel index 0..2, numbered 1..3 as the window numbers them.
QString ChannelGroup(int address, int channel) {
    // Channel index 0 of crate 5 gives "crate-5-channel-1". RememberPolicy writes under this
    // spelling and PolicyChannel accepts just the one from ramp::PolicyGroup, so the two must stay
    // the same or a policy written would not be read back.
    return QStringLiteral("crate-%1-channel-%2").arg(address).arg(channel + 1);
}

// A value written by hand "0,1,5" reads as a list of three; written by the panel, as one text.
QString TextOf(const QVariant& value) {
    // QVariant::toString() gives an empty text for a list of several entries, so without the join
    // "0,1,5" would look blank.
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Where QSettings keeps organisation zmk7's application zmk7 for the user. Not asked of a QSettings made
// for it: that one would read the file first, and the reader after it would not learn it is damaged.
QString UserSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/zmk7/zmk7.conf");
}

// The crate and channel index of a group "crate-5-channel-1" as the panel writes it; nothing for any
// other group, so that two spellings of one channel never compete.
std::optional<std::pair<int, int>> PolicyChannel(const QString& group) {
    // A well-formed group splits into exactly four parts. A negative address such as
    // "crate--5-channel-1" splits into five and is turned away by the count.
    const QStringList parts = group.split(QLatin1Char('-'));
    if (parts.size() != 4 || parts[0] != QLatin1String("crate") || parts[2] != QLatin1String("channel"))
        return std::nullopt;
    bool address_ok = false;
    bool channel_ok = false;
    const int address = parts[1].toInt(&address_ok);
    // The file's 1 to 3 becomes index 0 to 2 here. A failed conversion gives 0 and so index -1,
    // which the next check refuses along with the flag.
    const int channel = parts[3].toInt(&channel_ok) - 1;
    if (!address_ok || !channel_ok || address < 0 || address > kMaxCrateAddress || channel < 0 || channel > 2)
        return std::nullopt;
    // toInt also takes "05", so "crate-05-channel-1" gets this far. Building the group's name
    // again from the numbers and comparing exposes the second spelling.
    if (group.toStdString() != ramp::PolicyGroup(address, channel)) return std::nullopt;
    return std::pair{address, channel};
}

// A line begun with "#", which a lab writes for a comment and Qt takes for a damaged file.
bool HasHashComment(const QString& path) {
    QFile in(path);
    // A file that cannot be opened counts as having no such comment. The answer merely adds a hint
    // to a message about damage.
    if (!in.open(QIODevice::ReadOnly)) return false;
    while (!in.atEnd())
        if (in.readLine().trimmed().startsWith('#')) return true;
    return false;
}

// Every policy key with the text that reads back as `policy`; nothing when some value would not.
std::optional<std::vector<std::pair<std::string, QString>>> PolicyTexts(const ramp::ChannelPolicy& policy) {
    // Each text is parsed again before it is handed out, so that RememberPolicy can refuse a
    // policy before it touches the file.
    const std::string up = RateText(policy.ramp_up);
    const std::string down = RateText(policy.ramp_down);
    // The limit is in tenths of a volt: 9999 stands for 999.9 V, the highest accepted.
    if (policy.max_voltage && (*policy.max_voltage < 0 || *policy.max_voltage > 9999)) return std::nullopt;
    const std::string limit = MaxVoltageText(policy.max_voltage);
    const ramp::Parsed<double> up_read = ramp::ParseRate(up);
    const ramp::Parsed<double> down_read = ramp::ParseRate(down);
    // The comparison is exact on purpose. RateText writes enough digits to restore the same
    // double, so a difference means that ParseRate refused the text or read it as something else.
    if (up_read.value != policy.ramp_up || down_read.value != policy.ramp_down) return std::nullopt;
    if (ramp::ParseMaxVoltage(limit).value != policy.max_voltage) return std::nullopt;
    std::vector<std::pair<std::string, QString>> texts{
        {std::string(ramp::kRampUpKey), QString::fromStdString(up)},
        {std::string(ramp::kRampDownKey), QString::fromStdString(down)},
        {std::string(ramp::kMaxVoltageKey), QString::fromStdString(limit)},
    };
    // The fault number indexes both the key names and the policy's actions, so the two must keep
    // the same order. Faults without an action are written too; a key left out would let the
    // system file's value show through.
    for (int fault = 0; fault < kFaults; ++fault)
        texts.emplace_back(std::string(ramp::kTripKeys[std::size_t(fault)]),
                           QString::fromLatin1(ramp::TripActionWord(policy.trip[std::size_t(fault)])));
    return texts;
}

}  // namespace

// Without a precision, to_chars picks the shortest digits that restore the double, whatever the
// locale: 10.0 gives "10" and 10.5 gives "10.5". The fixed form of a very large or very small
// double runs to more than 300 characters, which is why the buffer is so long.
std::string RateText(const std::optional<double>& rate) {
    if (!rate) return "0";
    std::array<char, 400> digits{};
    const auto [end, error] =
        std::to_chars(digits.data(), digits.data() + digits.size(), *rate, std::chars_format::fixed);
    if (error != std::errc{}) return "not a rate";
    return std::string(digits.data(), end);
}

// The value counts tenths, so 8000 becomes "800.0". No limit is the empty text, not "0", because a
// limit of 0 is a value of its own.
std::string MaxVoltageText(const std::optional<int>& tenths) {
    if (!tenths) return "";
    return TenthsText(*tenths);
}

// Looks at the text alone; the device need not exist. An empty text fails the first test, and a
// tab or line break anywhere fails the second.
bool PlausibleDevice(const QString& device) {
    if (!device.startsWith(QLatin1Char('/'))) return false;
    for (const QChar c : device)
        if (c.category() == QChar::Other_Control) return false;
    return true;
}

QString SystemSettingsFile() { return QStringLiteral("/etc/xdg/zmk7/zmk7.conf"); }

PanelSettings::PanelSettings(Trouble trouble)
    : PanelSettings(UserSettingsFile(), SystemSettingsFile(), std::move(trouble)) {}

// The empty system file name makes ReadPolicies skip the system file.
PanelSettings::PanelSettings(QString file, Trouble trouble)
    : PanelSettings(std::move(file), QString(), std::move(trouble)) {}

// The files are read inside the constructor, so `trouble` may be called before construction ends,
// and whatever it uses must already exist. ReadUserFile runs first because its result decides
// whether ReadPolicies may open the user's file at all.
PanelSettings::PanelSettings(QString file, QString system_file, Trouble trouble)
    : file_(std::move(file)), system_file_(std::move(system_file)), trouble_(std::move(trouble)) {
    const bool user_usable = ReadUserFile();
    // The lab's policies hold even when the user's file cannot be used.
    ReadPolicies(user_usable);
}

// Returns false just when the file as a whole is unusable. A single bad value is reported, keeps
// its default and still gives true, so that the file's policies are read as well.
bool PanelSettings::ReadUserFile() {
    // Read once: Qt keeps what it parsed for the process, and would not say twice that a file is damaged.
    const QSettings settings(file_, QSettings::NativeFormat);
    const std::string name = file_.toStdString();
    // Qt parses the file at the first read, and only then knows whether it can.
    const QVariant port = settings.value(QLatin1String(kPortKey));
    // A file that does not exist yet is no error to QSettings: the first run ends up at NoError,
    // finds no values and keeps the defaults without a message.
    switch (settings.status()) {
    case QSettings::AccessError:
        Tell("cannot read the settings file " + name + "; the defaults are used");
        return false;
    case QSettings::FormatError:
        // Tells the next Write to clear the file first. An access error does not set this, since
        // the content may be perfectly good.
        damaged_ = true;
        Tell("the settings file " + name + " is damaged; the defaults are used");
        return false;
    case QSettings::NoError: break;
    }
    ReadWatched(settings);
    // ReadNames takes a non-const QSettings, which the const one above cannot be passed as.
    QSettings names(file_, QSettings::NativeFormat);
    ReadNames(names);
    if (const QVariant threshold = settings.value(QLatin1String(kHvOnKey)); threshold.isValid()) {
        bool number = false;
        const double volts = threshold.toString().toDouble(&number);
        // Both ends are accepted. A handwritten "50,5" reads as a list, its toString() is empty,
        // and so it is refused here and not cut down to 50.
        if (number && std::isfinite(volts) && volts >= 0 && volts <= 1000)
            hv_on_threshold_ = volts;
        else
            Tell("the settings file " + name + " holds no voltage from 0 to 1000 as " + kHvOnKey + "; 50 V is used");
    }
    if (const QVariant sound = settings.value(QLatin1String(kAlarmSoundKey)); sound.isValid()) {
        // Case and surrounding blanks do not matter, so "True" turns the sound on. Words such as
        // "yes" or "1" are reported and leave it off.
        const QString text = TextOf(sound).trimmed().toLower();
        if (text == QLatin1String("true"))
            alarm_sound_ = true;
        else if (text != QLatin1String("false"))
            Tell("the settings file " + name + " holds neither true nor false as " + kAlarmSoundKey +
                 "; the alarm sound is off");
    }
    if (const QVariant language = settings.value(QLatin1String(kLanguageKey)); language.isValid())
        language_ = TextOf(language).trimmed();
    // The port stays last: the returns from here on would skip whatever setting was read after it.
    if (!port.isValid()) return true;
    const QString device = port.toString();
    // The type is checked because a path with an unquoted comma arrives as a list, not as a text.
    if (port.typeId() != QMetaType::QString || !PlausibleDevice(device)) {
        Tell("the settings file " + name + " names no device as the port; the default is used");
        return true;
    }
    port_ = device.toStdString();
    return true;
}

// Gathers the raw texts of both files first and interprets them afterwards, so that
// ramp::ReadPolicy sees each channel once, with its merged keys.
void PanelSettings::ReadPolicies(bool user_usable) {
    // Each channel's policy keys as text, with the file each came from: the user's first, so that its
    // keys win.
    struct KeyText {
        std::string text;
        // Points at the QString passed to `take`, here the members file_ and system_file_. A
        // temporary passed there would leave this dangling by the time refusals are reported.
        const QString* file;
    };
    std::map<std::pair<int, int>, std::map<std::string, KeyText>> channels;
    const auto take = [&channels](QSettings& settings, const QString& file) {
        for (const QString& group : settings.childGroups()) {
            const std::optional<std::pair<int, int>> channel = PolicyChannel(group);
            if (!channel) continue;
            settings.beginGroup(group);
            // Creates the channel's entry even if no policy key follows, which is why empty
            // entries are skipped further down.
            std::map<std::string, KeyText>& keys = channels[*channel];
            for (const QString& key : settings.childKeys()) {
                if (key == QLatin1String(kNameKey)) continue;
                // try_emplace leaves a key that is already there. With ramp_up=10 in the user's
                // file, and ramp_up=20 and ramp_down=100 in the system's, the channel gets 10 and
                // 100. A user's value that is refused later still hides the system's.
                keys.try_emplace(key.toStdString(), KeyText{TextOf(settings.value(key)).toStdString(), &file});
            }
            settings.endGroup();
        }
    };
    if (user_usable) {
        QSettings user(file_, QSettings::NativeFormat);
        take(user, file_);
    }
    if (!system_file_.isEmpty()) {
        QSettings system(system_file_, QSettings::IniFormat);
        // Qt parses the file at the first read, and only then knows whether it can.
        system.childGroups();
        const std::string name = system_file_.toStdString();
        switch (system.status()) {
        case QSettings::AccessError:
            Tell("cannot read the system settings file " + name + "; its channel settings are not used");
            break;
        case QSettings::FormatError:
            Tell("the system settings file " + name + " is damaged" +
                 (HasHashComment(system_file_) ? " (a comment there begins with \";\", not \"#\")" : "") +
                 "; its channel settings are not used");
            break;
        case QSettings::NoError: take(system, system_file_); break;
        }
    }
    for (const auto& [channel, keys] : channels) {
        if (keys.empty()) continue;  // a group with a name alone
        std::vector<std::pair<std::string, std::string>> texts;
        for (const auto& [key, value] : keys) texts.emplace_back(key, value.text);
        const ramp::PolicyReading reading = ramp::ReadPolicy(texts);
        const std::string group = ramp::PolicyGroup(channel.first, channel.second);
        // at() throws for a key that is not in the map, so ReadPolicy has to name refused keys
        // just as they were passed in.
        for (const ramp::PolicyRefusal& refusal : reading.refusals)
            Tell("the settings file " + keys.at(refusal.key).file->toStdString() + ": " +
                 ramp::RefusalLine(group, refusal));
        // Stored even when some keys were refused.
        policies_[channel] = reading.policy;
    }
}

ramp::ChannelPolicy PanelSettings::Policy(int crate, int channel) const {
    const auto found = policies_.find({crate, channel});
    return found == policies_.end() ? ramp::ChannelPolicy{} : found->second;
}

// Checks the range and the texts, then writes, and changes the policy in memory last. After a
// failure Policy() therefore still answers as before, unlike the names and the watch list, which
// are kept for the run even if the write fails.
bool PanelSettings::RememberPolicy(int crate, int channel, const ramp::ChannelPolicy& policy) {
    if (crate < 0 || crate > kMaxCrateAddress || channel < 0 || channel > 2) return false;
    const std::optional<std::vector<std::pair<std::string, QString>>> texts = PolicyTexts(policy);
    if (!texts) return false;
    const QString group = ChannelGroup(crate, channel);
    if (!Write(
            [&](QSettings& settings) {
                settings.beginGroup(group);
                for (const auto& [key, text] : *texts) settings.setValue(QString::fromStdString(key), text);
                settings.endGroup();
            },
            "the channel's settings are not remembered"))
        return false;
    policies_[{crate, channel}] = policy;
    return true;
}

// An absent key leaves the list empty without a message; a text that ParseCrateList refuses leaves
// it empty with one.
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

// Accepts the two forms "crate-5" and "crate-5-channel-1". Groups of another form, or with numbers
// out of range, are passed over without a message.
void PanelSettings::ReadNames(QSettings& settings) {
    for (const QString& group : settings.childGroups()) {
        if (!group.startsWith(QLatin1String("crate-"))) continue;
        const QStringList parts = group.split(QLatin1Char('-'));
        bool address_ok = false;
        const int address = parts.value(1).toInt(&address_ok);
        // Stays -1 for a crate's own group, which the steps below use to tell a crate from a
        // channel.
        int channel = -1;
        if (parts.size() == 4 && parts[2] == QLatin1String("channel")) {
            bool channel_ok = false;
            channel = parts[3].toInt(&channel_ok) - 1;
            if (!channel_ok || channel < 0 || channel > 2) continue;
        } else if (parts.size() != 2) {
            continue;
        }
        if (!address_ok || address < 0 || address > kMaxCrateAddress) continue;
        // Comes before the name is looked up, because a crate without a name may still say how its
        // interlock is wired.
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
    // Case matters here, unlike for the alarm sound: "When-Set" is reported and the crate stays
    // out of the set, which means when-clear.
    const QVariant value = settings.value(group + QLatin1Char('/') + QLatin1String(kInterlockAlarmKey));
    if (!value.isValid()) return;
    const QString text = TextOf(value).trimmed();
    if (text == QLatin1String("when-set"))
        interlock_when_set_.insert(address);
    else if (text != QLatin1String("when-clear"))
        Tell("the settings file " + file_.toStdString() + " holds neither when-clear nor when-set as " +
             kInterlockAlarmKey + " in [" + group.toStdString() + "]; when-clear is used");
}

// Opens the file anew for each change and leaves the keys that `change` does not touch, unless the
// file was damaged.
bool PanelSettings::Write(const std::function<void(QSettings&)>& change, const std::string& lost) {
    QSettings settings(file_, QSettings::NativeFormat);
    // A damaged file keeps nothing worth keeping: it is written anew.
    if (damaged_) settings.clear();
    change(settings);
    // setValue() and remove() change just the copy in memory. sync() carries them to the disk now,
    // and until then status() could not tell a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (!write_trouble_told_) Tell("cannot write the settings file " + file_.toStdString() + "; " + lost);
        // Not reset after a later success, so one object reports a failed write once at most.
        write_trouble_told_ = true;
        return false;
    }
    // Cleared after a good write only. Left set, it would make the next change wipe this one;
    // cleared after a failure, it would skip the fresh start that is still due.
    damaged_ = false;
    return true;
}

// The list in memory changes first and the result of Write is ignored, so the choice holds for
// this run even when it cannot be saved.
void PanelSettings::RememberWatched(const std::vector<int>& crates) {
    watched_ = crates;
    Write(
        [&crates](QSettings& settings) {
            settings.setValue(QLatin1String(kWatchKey), QString::fromStdString(CrateListText(crates)));
        },
        "the crates watched are not remembered");
}

// False means the name was refused and nothing changed. A failed write still gives true, since the
// name is in use for this run.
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

// The empty name removes the key, so that no blank name is left in the group.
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

// Adds to `names` without clearing it first, so entries there that have no counterpart here stay.
void PanelSettings::LoadNames(CrateNames& names) const {
    for (const auto& [address, name] : names_.Crates()) names.SetCrate(address, name);
    for (const auto& [key, name] : names_.Channels()) names.SetChannel(key.first, key.second, name);
}

// Port() changes only after a successful write; until then it keeps giving the device remembered
// before.
void PanelSettings::RememberPort(const std::string& device) {
    if (Write([&device](
                  QSettings& settings) { settings.setValue(QLatin1String(kPortKey), QString::fromStdString(device)); },
              "the port chosen is not remembered"))
        port_ = device;
}

// `trouble` may be an empty function, and calling one would throw std::bad_function_call.
void PanelSettings::Tell(const std::string& what) {
    if (trouble_) trouble_(what);
}

}  // namespace zmk7
