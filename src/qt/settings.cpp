// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/settings.hpp"

#include <QSettings>
#include <QStandardPaths>
#include <utility>

namespace zmk7 {

namespace {

const char* const kPortKey = "port";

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
    if (!port.isValid()) return;
    const QString device = port.toString();
    if (port.typeId() != QMetaType::QString || !PlausibleDevice(device)) {
        Tell("the settings file " + name + " names no device as the port; the default is used");
        return;
    }
    port_ = device.toStdString();
}

void PanelSettings::RememberPort(const std::string& device) {
    QSettings settings(file_, QSettings::NativeFormat);
    // A damaged file keeps nothing worth keeping: it is written anew.
    if (damaged_) settings.clear();
    settings.setValue(QLatin1String(kPortKey), QString::fromStdString(device));
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        if (!write_trouble_told_)
            Tell("cannot write the settings file " + file_.toStdString() + "; the port chosen is not remembered");
        write_trouble_told_ = true;
        return;
    }
    damaged_ = false;
    port_ = device;
}

void PanelSettings::Tell(const std::string& what) {
    if (trouble_) trouble_(what);
}

}  // namespace zmk7
