// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7: the operator panel of the ZMK7 supply crate on one serial line.

#include <pwd.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QSerialPortInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alarm/alarm_tone.hpp"
#include "alarm/alarms.hpp"
#include "crate/crate_names.hpp"
#include "crate/event_stream.hpp"
#include "crate/texts.hpp"
#include "crate/values.hpp"
#include "metrics/crate_metrics.hpp"
#include "metrics/metrics_server.hpp"
#include "mqtt/bridge.hpp"
#include "procedure/procedure_run.hpp"
#include "qt/alarm_command.hpp"
#include "qt/alarm_notifier.hpp"
#include "qt/alarm_window.hpp"
#include "qt/all_off_reach.hpp"
#include "qt/bell.hpp"
#include "qt/c_locale.hpp"
#include "qt/channel_settings_dialog.hpp"
#include "qt/display.hpp"
#include "qt/end_on_signal.hpp"
#include "qt/event_loop.hpp"
#include "qt/journal_window.hpp"
#include "qt/language.hpp"
#include "qt/main_window.hpp"
#include "qt/message_boxes.hpp"
#include "qt/notices.hpp"
#include "qt/overview_window.hpp"
#include "qt/port_chooser.hpp"
#include "qt/procedure_window.hpp"
#include "qt/rehearsal_stamps.hpp"
#include "qt/serial_port.hpp"
#include "qt/settings.hpp"
#include "qt/simulated_crate.hpp"
#include "qt/snapshot_window.hpp"
#include "qt/trend_window.hpp"
#include "ramp/safeguards.hpp"
#include "record/journal.hpp"
#include "record/latest_state.hpp"
#include "record/port_trouble.hpp"
#include "record/readings_log.hpp"
#include "record/record_faults.hpp"
#include "record/retention.hpp"
#include "record/trend_model.hpp"
#include "rehearsal/line_procedures.hpp"
#include "rehearsal/rehearsal.hpp"
#include "sim/crate_model.hpp"
#include "snapshot/commanded_memory.hpp"
#include "snapshot/compare.hpp"
#include "snapshot/live_readings.hpp"
#include "window/panel.hpp"

namespace {

int ListPorts() {
    QTextStream out(stdout);
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty()) out << QObject::tr("No serial ports found.") << Qt::endl;
    for (const QSerialPortInfo& port : ports) {
        out << port.systemLocation();
        QStringList about;
        if (!port.description().isEmpty()) about << port.description();
        if (!port.manufacturer().isEmpty()) about << port.manufacturer();
        if (!port.serialNumber().isEmpty()) about << QObject::tr("serial number %1").arg(port.serialNumber());
        if (!about.isEmpty()) out << "  " << about.join(QStringLiteral(", "));
        out << Qt::endl;
    }
    return 0;
}

struct Options {
    QCommandLineParser parser;
    QCommandLineOption port{
        QStringLiteral("port"),
        QObject::tr("Use the serial device DEVICE (for example /dev/ttyUSB0) for this run, instead of the port last "
                    "chosen from the window's menu or /dev/ttyS0; it is not remembered."),
        QObject::tr("DEVICE")};
    QCommandLineOption list_ports{QStringLiteral("list-ports"),
                                  QObject::tr("List the serial ports of this machine and exit.")};
    QCommandLineOption trace{
        QStringLiteral("trace"),
        QObject::tr("Write every frame sent and every read received to standard error, and every text the "
                    "crate address box takes.")};
    QCommandLineOption simulate{
        QStringLiteral("simulate"),
        QObject::tr("Run on a simulated crate instead of a serial port. Each line on standard input is then a "
                    "control for it: fault none | silent | bad-checksum | garbage[=TEXT] | garbage-only[=TEXT] | "
                    "short=N | endless; pieces P:G,... | none; terminator cr | lf | crlf; turnaround MS; "
                    "drop [MS]; bypass on | off; interlock on | off; channel 1 | 2 | 3 absent | present | fuse | "
                    "pfc-fail | healthy; quit. \"crate N\" before a control (not drop or quit) makes it act on "
                    "crate N alone; without it, on every simulated crate.")};
    QCommandLineOption sim_address{
        QStringLiteral("sim-address"),
        QObject::tr("The simulated crates on the line: addresses 0 to 255, a comma between, as 0,1,5 (default 0)."),
        QObject::tr("LIST"), QStringLiteral("0")};
    QCommandLineOption load_ohms{
        QStringLiteral("load-ohms"),
        QObject::tr("The load on every channel of the simulated crates, in ohms (default 200: 1 A at 200 V). Above "
                    "2 A a channel says OverCurrent, so a ramp to 800 V wants 400 ohms or more, as 100000."),
        QObject::tr("OHMS")};
    QCommandLineOption procedure{
        QStringLiteral("procedure"),
        QObject::tr("Load the procedure FILE into the procedure window at start; it runs only when Run is pressed."),
        QObject::tr("FILE")};
    QCommandLineOption rehearse{
        QStringLiteral("rehearse"),
        QObject::tr("Rehearse the procedure FILE on simulated crates in this process, on a clock of its own, print "
                    "its timeline (every frame as it would go on the line) and its duration, and exit: 0 when it "
                    "would succeed, 1 when it would fail, 2 when FILE is no procedure. Needs no display; takes the "
                    "channels' settings."),
        QObject::tr("FILE")};
    QCommandLineOption fault{
        QStringLiteral("fault"),
        QObject::tr("With --rehearse: put a fault on the simulated crates at a time, as 'at 10m: channel 1 fuse' or "
                    "'at 90s: crate 1 fault silent'; may be given again."),
        QObject::tr("WHEN")};
    QCommandLineOption record_dir{
        QStringLiteral("record-dir"),
        QObject::tr("Keep the journal in DIR (default $XDG_STATE_HOME/zmk7, or ~/.local/state/zmk7)."),
        QObject::tr("DIR")};
    QCommandLineOption no_record{QStringLiteral("no-record"), QObject::tr("Keep no record: write no file anywhere.")};
    QCommandLineOption log_every{
        QStringLiteral("log-every"),
        QObject::tr("Log each channel's readings at most once every SECONDS (default 0: every reading); a "
                    "change of status is always logged."),
        QObject::tr("SECONDS"), QStringLiteral("0")};
    QCommandLineOption keep_days{
        QStringLiteral("keep-days"),
        QObject::tr("Delete record files dated more than N days before today, at start and after each midnight "
                    "(default: keep everything). Past days' readings are compressed with gzip either way."),
        QObject::tr("N")};
    QCommandLineOption trend{QStringLiteral("trend"),
                             QObject::tr("Open the trend window at start (it opens from the context menu too).")};
    QCommandLineOption overview{
        QStringLiteral("overview"),
        QObject::tr("Open the overview window, a tile per crate, at start (it opens from the context menu too).")};
    QCommandLineOption alarms{
        QStringLiteral("alarms"),
        QObject::tr("Open the alarm window at start (it opens from the context menu too, and by itself when a "
                    "high-priority alarm comes).")};
    QCommandLineOption watch{QStringLiteral("watch"),
                             QObject::tr("Watch the crates LIST (addresses separated by commas, as 0,1,5) beside the "
                                         "one the address box names, for this run, instead of the list kept from "
                                         "the overview window; it is not remembered."),
                             QObject::tr("LIST")};
    QCommandLineOption sim_record{QStringLiteral("sim-record"),
                                  QObject::tr("Append every frame the simulated crate receives to FILE, one a line."),
                                  QObject::tr("FILE")};
    QCommandLineOption metrics{
        QStringLiteral("metrics"),
        QObject::tr("Serve Prometheus metrics on http://[HOST:]PORT/metrics. Without HOST only this machine may "
                    "connect (127.0.0.1); 0.0.0.0:PORT opens them to the network."),
        QObject::tr("[HOST:]PORT")};

    QCommandLineOption mqtt{QStringLiteral("mqtt"),
                            QObject::tr("Keep the crate as a device on the MQTT broker at URL: mqtt://HOST[:PORT] "
                                        "(default port 1883) or mqtts://HOST[:PORT] (TLS, the system's CA store)."),
                            QObject::tr("URL")};
    QCommandLineOption mqtt_credentials{
        QStringLiteral("mqtt-credentials"),
        QObject::tr("Log in to the broker as the one line user:password of FILE, which only its owner may read."),
        QObject::tr("FILE")};
    QCommandLineOption mqtt_cafile{QStringLiteral("mqtt-cafile"),
                                   QObject::tr("Trust the broker's certificate if FILE's CA signed it (mqtts://)."),
                                   QObject::tr("FILE")};
    QCommandLineOption mqtt_device{
        QStringLiteral("mqtt-device"),
        QObject::tr("What the devices' names on the broker start with, before a dash and the crate address in two "
                    "hex digits (default zmk7: zmk7-05)."),
        QObject::tr("ID")};
    QCommandLineOption mqtt_discovery{
        QStringLiteral("mqtt-discovery"),
        QObject::tr("Publish Home Assistant discovery messages under homeassistant/ for every control.")};
    QCommandLineOption mqtt_commands{QStringLiteral("mqtt-commands"),
                                     QObject::tr("Take commands from the broker's clients (.../controls/NAME/on).")};
    QCommandLineOption mqtt_off_only{QStringLiteral("mqtt-off-only"),
                                     QObject::tr("Take only ALL OFF and the channels' OFF from the broker's clients.")};
    QCommandLineOption alarm_command{
        QStringLiteral("alarm-command"),
        QObject::tr("Run PROGRAM, an executable file, for every alarm raised and every alarm returned, unless "
                    "shelved: directly, without a shell or arguments, its input closed and its output discarded, "
                    "the alarm in the variables ZMK7_ALARM_STATE, ZMK7_ALARM_CHANGE, ZMK7_ALARM_CRATE, "
                    "ZMK7_ALARM_CHANNEL, ZMK7_ALARM_KIND, ZMK7_ALARM_PRIORITY, ZMK7_ALARM_TEXT and ZMK7_ALARM_TIME. "
                    "One alarm's runs follow each other; a run is killed after 10 s."),
        QObject::tr("PROGRAM")};
    QCommandLineOption alarm_sound{
        QStringLiteral("alarm-sound"),
        QObject::tr("Ring the display's bell every 2 s while a high alarm stands unacknowledged and not shelved "
                    "(also sound=true in the settings file's [alarms] group).")};
    QCommandLineOption language{
        QStringLiteral("language"),
        QObject::tr("The messages in LANGUAGE: cs (the default), en, or auto for the desktop's; when not given, as "
                    "the settings file's language= says."),
        QObject::tr("LANGUAGE")};
    QCommandLineOption compare{
        QStringLiteral("compare"),
        QObject::tr("Print the snapshot FILE beside the crates of the panel running on the record directory (its "
                    "readings of the last 10 s) and exit; status 1 when no panel is running there."),
        QObject::tr("FILE")};

    Options() {
        parser.setApplicationDescription(
            QObject::tr("Operator panel for the ZMK7 three-channel high-voltage supply crate on one serial line "
                        "(4800 baud, 8 data bits, no parity, 1 stop bit)."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(port);
        parser.addOption(list_ports);
        parser.addOption(trace);
        parser.addOption(simulate);
        parser.addOption(sim_address);
        parser.addOption(sim_record);
        parser.addOption(load_ohms);
        parser.addOption(record_dir);
        parser.addOption(procedure);
        parser.addOption(rehearse);
        parser.addOption(fault);
        parser.addOption(no_record);
        parser.addOption(log_every);
        parser.addOption(keep_days);
        parser.addOption(trend);
        parser.addOption(overview);
        parser.addOption(alarms);
        parser.addOption(watch);
        parser.addOption(metrics);
        parser.addOption(language);
        for (const QCommandLineOption* option :
             {&mqtt, &mqtt_credentials, &mqtt_cafile, &mqtt_device, &mqtt_discovery, &mqtt_commands, &mqtt_off_only})
            parser.addOption(*option);
        parser.addOption(alarm_command);
        parser.addOption(alarm_sound);
        parser.addOption(compare);
    }
};

QtMessageHandler qt_handler = nullptr;
bool tracing = false;

// The console stays quiet unless asked: Qt's own notes show with --trace; failures, and why no
// display could be had, always.
void QuietUnlessTracing(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool platform = context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa");
    if (tracing || type == QtCriticalMsg || type == QtFatalMsg || (platform && type == QtWarningMsg))
        qt_handler(type, context, message);
}

[[noreturn]] void RefuseOptions(const QString& reason) {
    std::fprintf(stderr, "zmk7: %s\nUsage: zmk7 [options]\nTry 'zmk7 --help'.\n", qPrintable(reason));
    std::exit(2);
}

std::optional<zmk7::SimulatedCrateSettings> SimulationSettings(const Options& options) {
    const QCommandLineParser& parser = options.parser;
    const bool simulate = parser.isSet(options.simulate);
    if (!simulate) {
        if (parser.isSet(options.sim_address) || parser.isSet(options.sim_record) || parser.isSet(options.load_ohms))
            RefuseOptions(QObject::tr("--sim-address, --sim-record and --load-ohms go with --simulate"));
        return std::nullopt;
    }
    if (parser.isSet(options.port)) RefuseOptions(QObject::tr("--port and --simulate exclude each other"));
    const auto addresses = zmk7::ParseCrateList(parser.value(options.sim_address).toStdString());
    if (!addresses || addresses->empty())
        RefuseOptions(QObject::tr("--sim-address takes crate addresses from 0 to 255, a comma between"));
    zmk7::SimulatedCrateSettings settings;
    settings.addresses = *addresses;
    settings.record_path = parser.value(options.sim_record).toStdString();
    if (parser.isSet(options.load_ohms)) {
        const QString text = parser.value(options.load_ohms);
        const auto ohms = zmk7::sim::ParseLoadOhms(text.toStdString());
        if (!ohms) RefuseOptions(QObject::tr("--load-ohms takes a positive number of ohms, not '%1'").arg(text));
        settings.load_ohms = *ohms;
    }
    settings.trace = parser.isSet(options.trace);
    return settings;
}

// The record directory the options name; empty for --no-record.
std::string RecordDirectory(const Options& options) {
    const QCommandLineParser& parser = options.parser;
    if (parser.isSet(options.no_record)) {
        if (parser.isSet(options.record_dir))
            RefuseOptions(QObject::tr("--record-dir and --no-record exclude each other"));
        return {};
    }
    if (parser.isSet(options.record_dir)) {
        const QString directory = parser.value(options.record_dir);
        if (directory.trimmed().isEmpty() || directory.startsWith(QLatin1Char('-')))
            RefuseOptions(QObject::tr("--record-dir takes a directory"));
        return QDir(directory).absolutePath().toStdString();
    }
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QString base =
        !state.isEmpty() ? QString::fromLocal8Bit(state) : QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("zmk7")).toStdString();
}

std::chrono::seconds LogEvery(const Options& options) {
    bool whole = false;
    const QString text = options.parser.value(options.log_every).trimmed();
    const long long seconds = text.toLongLong(&whole, 10);
    if (!whole || seconds < 0 || seconds > 86400)
        RefuseOptions(QObject::tr("--log-every takes a whole number of seconds from 0 to 86400, not '%1'").arg(text));
    return std::chrono::seconds(seconds);
}

std::optional<int> KeepDays(const Options& options) {
    if (!options.parser.isSet(options.keep_days)) return std::nullopt;
    bool whole = false;
    const QString text = options.parser.value(options.keep_days).trimmed();
    const long long days = text.toLongLong(&whole, 10);
    if (!whole || days < 1 || days > 100000)
        RefuseOptions(QObject::tr("--keep-days takes a whole number of days from 1 up, not '%1'").arg(text));
    return static_cast<int>(days);
}

// --compare FILE: the snapshot beside the running panel's crates as its readings log, the commanded
// memory and the settings' policies show them; 0 with the table on standard output, 1 when it cannot.
int CompareWithRunningPanel(const Options& options) {
    namespace snapshot = zmk7::snapshot;
    const std::string directory = RecordDirectory(options);
    if (directory.empty()) RefuseOptions(QObject::tr("--compare reads the record: it excludes --no-record"));
    const snapshot::SnapshotRead stored = snapshot::LoadSnapshot(options.parser.value(options.compare).toStdString());
    if (!stored.snapshot) {
        std::fprintf(stderr, "zmk7: %s\n", stored.error.c_str());
        return 1;
    }
    snapshot::LiveReadings live = snapshot::LiveFromReadings(directory, zmk7::WallClock::now());
    if (!live.live) {
        std::fprintf(stderr, "zmk7: %s\n", live.error.c_str());
        return 1;
    }
    snapshot::CommandedMemory commanded(snapshot::DefaultCommandedPath());
    if (const std::string error = commanded.Load(); !error.empty()) std::fprintf(stderr, "zmk7: %s\n", error.c_str());
    commanded.AddTo(*live.live);
    const zmk7::PanelSettings settings(
        [](const std::string& what) { std::fprintf(stderr, "zmk7: %s\n", what.c_str()); });
    for (const auto& [channel, policy] : settings.Policies())
        if (const auto crate = live.live->crates.find(channel.first); crate != live.live->crates.end())
            crate->second.channels[channel.second].policy = policy;
    const std::string table = snapshot::CompareTable(snapshot::Compare(*stored.snapshot, *live.live, 0.5));
    std::fputs(table.c_str(), stdout);
    return 0;
}

// The window's notices of faults; none before the application is made, nor after the end.
QPointer<zmk7::Notices> notices;

// A fault of the record or the network: a line on standard error, and a notice that never halts polling,
// shown on the window's thread from whichever thread tells it; one notice of each kind, a repeat updates it.
void TellTrouble(std::string_view title, std::string_view text, const std::string& what, bool with_notice = true) {
    std::fprintf(stderr, "zmk7: %s\n", what.c_str());
    if (!with_notice) return;
    QMetaObject::invokeMethod(
        qApp,
        [title, message = zmk7::Text(text, {zmk7::Value(what)})] {
            if (notices) notices->Tell(zmk7::Tr(title), zmk7::Rendered(message));
        },
        Qt::QueuedConnection);
}

// The alarms of the panel's own faults; none before they are made, nor after the end.
zmk7::Alarms* alarm_book = nullptr;

// A fault of the panel's own raises its alarm, or returns it, on the window's thread.
void TellAlarm(zmk7::AlarmKind kind, bool failing, const std::string& what) {
    QMetaObject::invokeMethod(
        qApp,
        [kind, failing, what] {
            if (alarm_book != nullptr) alarm_book->TellFault(kind, failing, what);
        },
        Qt::QueuedConnection);
}

void TellRecordTrouble(const std::string& what, zmk7::Trouble kind) {
    TellTrouble(zmk7::texts::kRecordTroubleTitle, zmk7::texts::kRecordTrouble, what, kind != zmk7::Trouble::WorksAgain);
    if (kind != zmk7::Trouble::Notice) TellAlarm(zmk7::AlarmKind::Record, kind == zmk7::Trouble::Failing, what);
}

// Where --metrics serves, if it is given.
std::optional<zmk7::ListenAddress> MetricsAddress(const Options& options) {
    if (!options.parser.isSet(options.metrics)) return std::nullopt;
    const QString text = options.parser.value(options.metrics).trimmed();
    const std::optional<zmk7::ListenAddress> address = zmk7::ParseListenAddress(text.toStdString());
    if (!address)
        RefuseOptions(QObject::tr("--metrics takes [HOST:]PORT, HOST a numeric IPv4 address, an IPv6 address in "
                                  "brackets or localhost, PORT 1 to 65535; not '%1'")
                          .arg(text));
    return address;
}

// The metrics server could not start (a port taken, an address not of this machine): said once on standard
// error and in a notice; the panel polls on without it.
void TellMetricsTrouble(const std::string& what) {
    TellTrouble(zmk7::texts::kMetricsTroubleTitle, zmk7::texts::kMetricsTrouble, what);
    TellAlarm(zmk7::AlarmKind::Metrics, true, what);
}

// The bridge's settings from the options; nothing without --mqtt. Bad values end the program with status 2.
std::optional<zmk7::mqtt::BridgeSettings> MqttSettings(const Options& options) {
    const QCommandLineParser& parser = options.parser;
    if (!parser.isSet(options.mqtt)) {
        for (const QCommandLineOption* option :
             {&options.mqtt_credentials, &options.mqtt_cafile, &options.mqtt_device, &options.mqtt_discovery,
              &options.mqtt_commands, &options.mqtt_off_only}) {
            if (parser.isSet(*option)) RefuseOptions(QObject::tr("--%1 goes with --mqtt").arg(option->names().first()));
        }
        return std::nullopt;
    }
    if (parser.isSet(options.mqtt_commands) && parser.isSet(options.mqtt_off_only))
        RefuseOptions(QObject::tr("--mqtt-commands and --mqtt-off-only exclude each other"));
    zmk7::mqtt::BridgeSettings settings;
    settings.client.url = parser.value(options.mqtt).trimmed().toStdString();
    const auto address = zmk7::mqtt::ParseBrokerUrl(settings.client.url);
    if (const auto* reason = std::get_if<std::string>(&address)) RefuseOptions(QString::fromStdString(*reason));
    settings.client.broker = std::get<zmk7::mqtt::BrokerAddress>(address);
    if (parser.isSet(options.mqtt_cafile)) {
        if (!settings.client.broker.tls) RefuseOptions(QObject::tr("--mqtt-cafile goes with an mqtts:// broker"));
        settings.client.cafile = parser.value(options.mqtt_cafile).toStdString();
        // Refused here, before any display: the library would refuse it only once the window is up.
        if (std::FILE* file = std::fopen(settings.client.cafile.c_str(), "r"); file != nullptr)
            std::fclose(file);
        else
            RefuseOptions(
                QObject::tr("--mqtt-cafile cannot read '%1': %2")
                    .arg(QString::fromStdString(settings.client.cafile), QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (parser.isSet(options.mqtt_credentials)) {
        const auto credentials = zmk7::mqtt::ReadCredentials(parser.value(options.mqtt_credentials).toStdString());
        if (const auto* reason = std::get_if<std::string>(&credentials)) RefuseOptions(QString::fromStdString(*reason));
        settings.client.credentials = std::get<zmk7::mqtt::Credentials>(credentials);
    }
    if (parser.isSet(options.mqtt_device)) {
        const QString device = parser.value(options.mqtt_device);
        if (device.isEmpty() || device.contains(QLatin1Char('/')) || device.contains(QLatin1Char('+')) ||
            device.contains(QLatin1Char('#')) || device.contains(QLatin1Char(' ')))
            RefuseOptions(QObject::tr("--mqtt-device takes a name without '/', '+', '#' or blanks"));
        settings.prefix = device.toStdString();
    }
    settings.discovery = parser.isSet(options.mqtt_discovery);
    return settings;
}

// The absolute path of --alarm-command's program, found on PATH when named without a slash; empty without
// the option. Anything but an executable file ends the program with status 2.
QString AlarmCommandProgram(const Options& options) {
    if (!options.parser.isSet(options.alarm_command)) return {};
    const QString program = options.parser.value(options.alarm_command);
    const QString found =
        program.contains(QLatin1Char('/')) || program.isEmpty() ? program : QStandardPaths::findExecutable(program);
    const QFileInfo file(found);
    if (found.isEmpty() || !file.isFile() || !file.isExecutable())
        RefuseOptions(QObject::tr("--alarm-command takes an executable file, not '%1'").arg(program));
    return file.absoluteFilePath();
}

zmk7::RemoteAccess RemoteAccessOf(const Options& options) {
    if (options.parser.isSet(options.mqtt_commands)) return zmk7::RemoteAccess::All;
    if (options.parser.isSet(options.mqtt_off_only)) return zmk7::RemoteAccess::OffOnly;
    return zmk7::RemoteAccess::None;
}

// A fault of the broker's connection is said once an outage on standard error and in a notice, which
// goes away when the broker is back.
void TellBrokerTrouble(const std::string& what) {
    TellTrouble(zmk7::texts::kBrokerTroubleTitle, zmk7::texts::kBrokerTrouble, what);
}

// Queued behind the notice's making, which TellTrouble queues too.
void BrokerBack() {
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (notices) notices->Withdraw(zmk7::Tr(zmk7::texts::kBrokerTroubleTitle));
        },
        Qt::QueuedConnection);
}

// The desktop's session bus, where it has one; never one started for the panel, as libdbus would
// (dbus-launch on the X display) when the environment names none.
QDBusConnection SessionBus() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return QDBusConnection::sessionBus();
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus"),
                                             QStringLiteral("zmk7-session"));
    // Named but never connected: the notifier says once that there is no bus.
    return QDBusConnection(QStringLiteral("zmk7-no-session-bus"));
}

// What the safeguards tell the operator beyond the journal: a refused command's notice, which never halts
// polling as a box would, and each channel's latch to the channel-settings dialog.
class SafeguardTidings final : public zmk7::EventSink {
public:
    explicit SafeguardTidings(zmk7::ChannelSettingsDialog& dialog) : dialog_(dialog) {}
    void Report(const zmk7::Event& event) override {
        if (const auto* refused = std::get_if<zmk7::event::CommandRefused>(&event.body)) {
            if (!refused->notice.empty() && notices)
                notices->Tell(zmk7::Tr(refused->notice.title), zmk7::Rendered(refused->notice.text));
        } else if (const auto* latched = std::get_if<zmk7::event::TripLatched>(&event.body)) {
            std::string text =
                zmk7::ramp::Fill(zmk7::texts::kLatchedAfter.en, {zmk7::FaultName(latched->fault), latched->action});
            if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
            dialog_.SetLatch(latched->crate, latched->channel, text);
        } else if (const auto* cleared = std::get_if<zmk7::event::TripCleared>(&event.body)) {
            dialog_.SetLatch(cleared->crate, cleared->channel, std::nullopt);
        }
    }

private:
    zmk7::ChannelSettingsDialog& dialog_;
};

// The procedure run, one at a time, through the line's gate as every command; it hears the stream through
// this listener, added once, and is moved on a few times a second, but never while a box of the line is up:
// the box's own answer may end it.
class ProcedureDesk final : public zmk7::EventSink {
public:
    explicit ProcedureDesk(zmk7::Line& line, zmk7::EventLoop& loop, const zmk7::EventStream& events)
        : line_(line), procedures_(line), loop_(loop), events_(events) {}
    void Report(const zmk7::Event& event) override {
        if (run_) run_->Report(event);
    }
    // A new run of `procedure`, shown in `window` before the last one goes.
    // `ended` is called once the run has ended, from Advance.
    // A restore's run is not the window's: it shows none then, and no run it no longer has.
    zmk7::procedure::ProcedureRun& Begin(zmk7::procedure::Procedure procedure, zmk7::ProcedureWindow& window,
                                         bool shown,
                                         std::function<void(const zmk7::procedure::ProcedureRun&)> ended = {}) {
        auto fresh =
            std::make_unique<zmk7::procedure::ProcedureRun>(std::move(procedure), procedures_, loop_, &events_);
        window.Show(shown ? fresh.get() : nullptr);
        run_ = std::move(fresh);
        ended_ = std::move(ended);
        return *run_;
    }
    zmk7::procedure::ProcedureRun* Run() { return run_.get(); }
    bool Running() const { return run_ && !run_->Ended(); }
    void Advance() {
        if (run_ && !run_->Ended() && !line_.BoxUp()) run_->Advance();
        if (run_ && run_->Ended() && ended_) std::exchange(ended_, {})(*run_);
    }

private:
    zmk7::Line& line_;
    zmk7::LineProcedures procedures_;
    zmk7::EventLoop& loop_;
    const zmk7::EventStream& events_;
    std::unique_ptr<zmk7::procedure::ProcedureRun> run_;
    std::function<void(const zmk7::procedure::ProcedureRun&)> ended_;
};

std::string UserName() {
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr) return user->pw_name;
    return std::to_string(::geteuid());
}

std::string HostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "?";
    return host;
}

void Name(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("zmk7"));
    app.setApplicationVersion(QStringLiteral(ZMK7_VERSION));
}

// The window's own options, which QApplication takes out of the arguments, and whether each takes a value
// (-platform offscreen, -style Fusion; -style=Fusion and -stylesheet=FILE in one piece).
struct WindowOption {
    std::string_view name;
    bool takes_value;
};
constexpr WindowOption kWindowOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"geometry", true},
    {"qwindowicon", true},
    {"icon", true},
    {"qwindowtitle", true},
    {"title", true},
    {"session", true},
    {"display", true},
    {"name", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"testability", false},
    {"nograb", false},
    {"dograb", false},
    {"widgetcount", false},
    {"qdebug", false},
    {"qdevel", false},
};

// The arguments as the application will leave them: the window's options taken out, so that the
// panel's own can be checked before any display is looked for.
QStringList WithoutWindowOptions(const QStringList& arguments) {
    QStringList left;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const std::string argument = arguments[i].toStdString();
        std::string_view name = argument;
        if (i == 0 || !name.starts_with('-')) {
            left << arguments[i];
            continue;
        }
        if (name == "--") {
            left << arguments.mid(i);
            break;
        }
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        bool window = false;
        for (const WindowOption& option : kWindowOptions) {
            if (name == option.name) {
                window = true;
                if (option.takes_value) ++i;
                break;
            }
            if ((option.name == "style" || option.name == "stylesheet") && name.starts_with(option.name) &&
                name.size() > option.name.size() && name[option.name.size()] == '=') {
                window = true;
                break;
            }
        }
        if (!window) left << arguments[i];
    }
    return left;
}

// A procedure file's text, at most a megabyte; none, with `error`, when it cannot be read.
std::optional<std::string> ReadProcedureFile(const std::string& path, std::string& error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return std::nullopt;
    }
    constexpr qint64 kLargest = 1 << 20;
    const QByteArray content = file.read(kLargest + 1);
    if (content.size() > kLargest) {
        error = "larger than a megabyte: no procedure is that long";
        return std::nullopt;
    }
    return content.toStdString();
}

std::map<zmk7::ramp::ChannelKey, zmk7::ramp::ChannelPolicy> PoliciesOf(const zmk7::PanelSettings& settings) {
    std::map<zmk7::ramp::ChannelKey, zmk7::ramp::ChannelPolicy> policies;
    for (const auto& [channel, policy] : settings.Policies()) policies[{channel.first, channel.second}] = policy;
    return policies;
}

// --rehearse: the procedure on simulated crates, its timeline on standard output; 0 when it would succeed,
// 1 when it would fail, 2 for a file that is no procedure or an option not valid.
int RehearseFile(const Options& options) {
    const QCommandLineParser& parser = options.parser;
    for (const QCommandLineOption* option : {&options.simulate, &options.port, &options.procedure})
        if (parser.isSet(*option))
            RefuseOptions(QObject::tr("--rehearse and --%1 exclude each other").arg(option->names().first()));
    zmk7::rehearsal::Options rehearsal;
    for (const QString& text : parser.values(options.fault)) {
        std::string error;
        const std::optional<zmk7::rehearsal::ScriptedFault> fault =
            zmk7::rehearsal::ParseScriptedFault(text.toStdString(), error);
        if (!fault) RefuseOptions(QObject::tr("--fault: %1").arg(QString::fromStdString(error)));
        rehearsal.faults.push_back(*fault);
    }
    if (parser.isSet(options.load_ohms)) {
        const QString text = parser.value(options.load_ohms);
        const std::optional<double> ohms = zmk7::sim::ParseLoadOhms(text.toStdString());
        if (!ohms) RefuseOptions(QObject::tr("--load-ohms takes a positive number of ohms, not '%1'").arg(text));
        rehearsal.load_ohms = *ohms;
    }
    const std::string record_directory = RecordDirectory(options);
    const std::string path = parser.value(options.rehearse).toStdString();
    std::string error;
    const std::optional<std::string> text = ReadProcedureFile(path, error);
    if (!text) {
        std::fprintf(stderr, "zmk7: %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    zmk7::PanelSettings settings([](const std::string& what) { std::fprintf(stderr, "zmk7: %s\n", what.c_str()); });
    zmk7::CrateNames names;
    settings.LoadNames(names);
    const zmk7::procedure::Parsed parsed = zmk7::procedure::ParseProcedure(*text, names);
    if (!parsed.procedure) {
        std::fprintf(stderr, "zmk7: %s: %s\n", path.c_str(),
                     parsed.error ? parsed.error->Text().c_str() : "no procedure");
        return 2;
    }
    rehearsal.policies = PoliciesOf(settings);
    std::set<int> crates{parsed.procedure->crate};
    for (const zmk7::procedure::Step& step : parsed.procedure->steps)
        if (step.target) crates.insert(step.target->crate);
    for (const zmk7::rehearsal::ScriptedFault& fault : rehearsal.faults)
        if (fault.crate && !crates.contains(*fault.crate))
            RefuseOptions(QObject::tr("--fault '%1' names crate %2, which the procedure does not use")
                              .arg(QString::fromStdString(fault.text))
                              .arg(*fault.crate));
    const zmk7::rehearsal::Result result = zmk7::rehearsal::Rehearse(*parsed.procedure, rehearsal, names, stdout);
    std::printf("\nexpected duration: %s\n", zmk7::rehearsal::DurationText(result.duration).c_str());
    if (result.succeeded) {
        std::printf("rehearsal: would succeed\n");
        if (!record_directory.empty() &&
            !zmk7::NoteRehearsed(record_directory, zmk7::ProcedureHash(*text), path, error))
            std::fprintf(stderr, "zmk7: the rehearsal's stamp is not kept: %s\n", error.c_str());
    } else {
        std::printf("rehearsal: would fail: %s\n", result.why.c_str());
    }
    std::fflush(stdout);
    return result.succeeded ? 0 : 1;
}

// Everything the options choose, each value checked: a bad one ends the program with status 2.
struct Choices {
    std::optional<zmk7::SimulatedCrateSettings> simulation;
    std::optional<std::string> port;
    std::optional<zmk7::mqtt::BridgeSettings> mqtt;
    zmk7::RemoteAccess remote = zmk7::RemoteAccess::None;
    std::string record_directory;
    std::chrono::seconds log_every{0};
    std::optional<int> keep_days;
    std::optional<zmk7::ListenAddress> metrics;
    bool trace = false;
    bool trend = false;
    bool overview = false;
    bool alarms = false;
    std::optional<std::vector<int>> watch;  // none: the list kept in the settings
    QString alarm_command;                  // empty: none
    bool alarm_sound = false;               // or as the settings say
    std::string procedure;                  // the file loaded at start; empty: none
    QString language;                       // empty: as the settings say
};

Choices Choose(const Options& options) {
    const QCommandLineParser& parser = options.parser;
    if (!parser.positionalArguments().isEmpty())
        RefuseOptions(QObject::tr("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    Choices choices;
    choices.simulation = SimulationSettings(options);
    if (parser.isSet(options.port)) {
        const std::string device = parser.value(options.port).toStdString();
        // "--port --trace" would take the next option for the device: no device path begins so.
        if (device.empty() || device.front() == '-')
            RefuseOptions(QObject::tr("--port takes a device path, not '%1'").arg(QString::fromStdString(device)));
        choices.port = device;
    }
    choices.mqtt = MqttSettings(options);
    choices.remote = RemoteAccessOf(options);
    choices.record_directory = RecordDirectory(options);
    choices.log_every = LogEvery(options);
    choices.keep_days = KeepDays(options);
    if (choices.keep_days && choices.record_directory.empty())
        RefuseOptions(QObject::tr("--keep-days and --no-record exclude each other"));
    choices.metrics = MetricsAddress(options);
    choices.trace = parser.isSet(options.trace);
    if (parser.isSet(options.language)) {
        choices.language = parser.value(options.language).trimmed();
        if (choices.language.isEmpty() || choices.language.startsWith(QLatin1Char('-')))
            RefuseOptions(QObject::tr("--language takes a language such as en, not '%1'").arg(choices.language));
    }
    choices.trend = parser.isSet(options.trend);
    choices.overview = parser.isSet(options.overview);
    choices.alarms = parser.isSet(options.alarms);
    choices.alarm_command = AlarmCommandProgram(options);
    choices.alarm_sound = parser.isSet(options.alarm_sound);
    if (parser.isSet(options.fault)) RefuseOptions(QObject::tr("--fault goes with --rehearse"));
    if (parser.isSet(options.procedure)) choices.procedure = parser.value(options.procedure).toStdString();
    if (parser.isSet(options.watch)) {
        const QString list = parser.value(options.watch);
        choices.watch = zmk7::ParseCrateList(list.toStdString());
        if (!choices.watch)
            RefuseOptions(
                QObject::tr("--watch takes crate addresses 0 to 255 separated by commas, not '%1'").arg(list));
    }
    return choices;
}

}  // namespace

int main(int argc, char* argv[]) {
    qt_handler = qInstallMessageHandler(QuietUnlessTracing);
    zmk7::ChooseEventLoop();
    // --help, --version and --list-ports answer without a display; the window's options (-platform and
    // the like) are known only to the application that follows.
    // Every other option is checked here too, so that a bad one ends with status 2 with or without a display.
    Choices choices;
    {
        QCoreApplication console(argc, argv);
        zmk7::KeepFormatsInTheCLocale();
        Name(console);
        Options options;
        const bool parsed = options.parser.parse(WithoutWindowOptions(QCoreApplication::arguments()));
        if (options.parser.isSet(QStringLiteral("help"))) options.parser.showHelp(0);
        if (options.parser.isSet(QStringLiteral("version"))) options.parser.showVersion();
        if (!parsed) RefuseOptions(options.parser.errorText());
        if (options.parser.isSet(options.list_ports)) return ListPorts();
        if (options.parser.isSet(options.rehearse)) return RehearseFile(options);
        if (options.parser.isSet(options.compare)) return CompareWithRunningPanel(options);
        choices = Choose(options);
    }

    // Without a display Qt would abort with its own text; the operator is told which display was tried.
    if (const std::optional<std::string> display = zmk7::UnreachableDisplay(argc, argv)) {
        if (display->empty())
            std::fputs("zmk7: no display to open (DISPLAY is not set); is an X server running?\n", stderr);
        else
            std::fprintf(stderr, "zmk7: cannot open display \"%s\"; is an X server running?\n", display->c_str());
        return 1;
    }

    QApplication app(argc, argv);
    zmk7::KeepFormatsInTheCLocale();
    Name(app);
    zmk7::PanelSettings settings([](const std::string& what) { std::fprintf(stderr, "zmk7: %s\n", what.c_str()); });
    // A language asked for by name and missing is said; the desktop's, under auto, falls back quietly.
    const QString asked = choices.language.isEmpty() ? settings.Language() : choices.language;
    if (QString why; !zmk7::UseLanguage(zmk7::ChosenLanguage(choices.language, settings.Language()), &why) &&
                     asked.compare(QLatin1String("auto"), Qt::CaseInsensitive) != 0)
        std::fprintf(stderr, "zmk7: %s; the messages are in Czech\n", qPrintable(why));
    zmk7::Notices window_notices;
    notices = &window_notices;
    tracing = choices.trace;
    if (tracing) zmk7::EnableLineTrace();

    // The simulated crate runs on its own thread as a separate device would; the panel stays on this one.
    std::unique_ptr<zmk7::SimulatedCrate> crate;
    if (choices.simulation) {
        try {
            crate = std::make_unique<zmk7::SimulatedCrate>(*choices.simulation);
        } catch (const std::exception& failure) {
            QMessageBox::critical(
                nullptr, zmk7::Tr(zmk7::texts::kSimulatorTroubleTitle),
                zmk7::Rendered(zmk7::Text(zmk7::texts::kSimulatorTrouble, {zmk7::Value(failure.what())})));
            return 1;
        }
    }

    // The line: the simulated crate's link, the device given, the port last chosen, or the one start-up's
    // port number names. Only a choice made in the port chooser is remembered.
    zmk7::CrateNames names;
    settings.LoadNames(names);
    std::string device = choices.port.value_or(settings.Port());
    if (crate) device = crate->LinkPath();
    zmk7::QtSerialPort port(device);

    const std::optional<zmk7::mqtt::BridgeSettings>& mqtt_settings = choices.mqtt;
    const std::string& record_directory = choices.record_directory;
    const std::chrono::seconds log_every = choices.log_every;
    const std::optional<int> keep_days = choices.keep_days;
    zmk7::RecordFaults record_faults(TellRecordTrouble);
    const std::optional<zmk7::ListenAddress>& metrics_address = choices.metrics;
    std::unique_ptr<zmk7::Journal> journal;
    std::unique_ptr<zmk7::ReadingsLog> readings;
    std::unique_ptr<zmk7::Retention> retention;
    if (!record_directory.empty()) {
        journal = std::make_unique<zmk7::Journal>(record_directory, record_faults.Writer(), &names);
        readings = std::make_unique<zmk7::ReadingsLog>(record_directory, log_every, record_faults.Writer(),
                                                       journal->Losses("reading", "readings"), &names);
    }

    // The end leaves at once and sends nothing more; the simulated crate is stopped first, so that its
    // directory goes with it, the port is closed, which removes its lock file, and the record gets at most
    // half a second to write what it holds.
    std::unique_ptr<zmk7::mqtt::Bridge> bridge;
    zmk7::QtEventLoop loop([&crate, &port, &journal, &readings, &bridge] {
        if (crate) crate->Stop();
        port.ClosePort();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        if (bridge) bridge->Close(deadline);
        if (journal) journal->Flush(deadline);
        if (readings) readings->Flush(deadline);
    });
    const zmk7::ClosePortAtExit close_port_at_exit(port);
    zmk7::ZMK7 window;
    zmk7::MessageBoxes prompts(&window);
    // The metrics count the records' dropped lines, and so listen after them; their server answers on its
    // own thread from the metrics' snapshot.
    std::unique_ptr<zmk7::CrateMetrics> metrics;
    std::unique_ptr<zmk7::MetricsServer> metrics_server;
    if (metrics_address) {
        std::vector<zmk7::CrateMetrics::DropCount> records;
        if (journal) records.push_back({"journal", [&journal] { return journal->Dropped(); }});
        if (readings) records.push_back({"readings", [&readings] { return readings->Dropped(); }});
        metrics = std::make_unique<zmk7::CrateMetrics>(std::move(records), &names);
        metrics_server = std::make_unique<zmk7::MetricsServer>([&metrics] {
            return zmk7::MetricsServer::Response{zmk7::kExpositionContentType, metrics->Exposition(zmk7::Clock::now())};
        });
    }
    // What happened: the listeners of the record and the bridges are added to it.
    zmk7::EventStream events(loop);
    if (journal) events.Add(*journal);
    if (readings) events.Add(*readings);
    zmk7::PortTrouble port_trouble(port,
                                   [](const std::string& what) { std::fprintf(stderr, "zmk7: %s\n", what.c_str()); });
    events.Add(port_trouble);
    zmk7::LatestState last_reply;
    events.Add(last_reply);
    // What the crate does not answer back (tolerance, REMOTE/LOCAL, sense limits), kept across runs for the snapshots.
    zmk7::snapshot::CommandedMemory commanded(zmk7::snapshot::DefaultCommandedPath(), [](const std::string& what) {
        TellTrouble(zmk7::texts::kRecordTroubleTitle, zmk7::texts::kRecordTrouble, what);
    });
    if (const std::string error = commanded.Load(); !error.empty()) std::fprintf(stderr, "zmk7: %s\n", error.c_str());
    events.Add(commanded);
    zmk7::TrendModel trend;
    events.Add(trend);
    if (metrics) events.Add(*metrics);
    // The alarms are raised from what the others hear, and told back into the stream; the clock raises
    // the main crate's silence and ends shelvings, under a box too.
    zmk7::Alarms alarms(loop, events, {settings.InterlockWhenSet(), UserName(), HostName()});
    events.Add(alarms);
    alarm_book = &alarms;
    // The alarms told beyond the window: a desktop notification of each high one, the operator's command,
    // the bell.
    zmk7::AlarmNotifier notifier(SessionBus(), names);
    events.Add(notifier);
    std::unique_ptr<zmk7::AlarmCommand> alarm_command;
    if (!choices.alarm_command.isEmpty()) {
        alarm_command = std::make_unique<zmk7::AlarmCommand>(zmk7::AlarmCommandSettings{
            choices.alarm_command, &names, zmk7::kAlarmCommandLimit, [](const std::string& what) {
                TellTrouble(zmk7::texts::kAlarmCommandTroubleTitle, zmk7::texts::kAlarmCommandTrouble, what);
            }});
        events.Add(*alarm_command);
    }
    zmk7::Bell bell;
    zmk7::AlarmTone tone(bell, choices.alarm_sound || settings.AlarmSound());
    events.Add(tone);
    QTimer alarm_clock;
    QObject::connect(&alarm_clock, &QTimer::timeout, [&alarms, &tone, &loop] {
        alarms.Tick();
        tone.Tick(loop.Now());
    });
    alarm_clock.start(100);
    const zmk7::Access access(choices.remote);
    zmk7::Panel panel(window, prompts, loop, port, &events, access);
    window.SetEvents(&panel);
    // Each channel's ramps, limit and trip actions as the settings give them, under --simulate too.
    for (const auto& [channel, policy] : settings.Policies())
        panel.TheLine().SetPolicy(channel.first, channel.second, policy);
    // Under a modal box ALL OFF, and only it, still reaches the panel: it goes out at once.
    zmk7::AllOffReach all_off_reach(
        *window.Find(zmk7::Button::Command2), [&panel](zmk7::CommandSource source) { panel.AllOffNow(source); },
        [&panel] { panel.ModalBoxShown(); });
    // Commands queued too long are refused, and the broker's values marked stale, on a timer: nothing
    // else happens while nothing polls or a box is up.
    QTimer stale_check;
    QObject::connect(&stale_check, &QTimer::timeout, [&panel] { panel.TheLine().Expire(); });
    stale_check.start(250);
    // The broker's clients: their messages reach this thread through the event queue; their commands
    // go to the line through its gate.
    if (mqtt_settings) {
        try {
            zmk7::mqtt::BridgeSettings bridge_settings = *mqtt_settings;
            bridge_settings.names = &names;
            bridge = std::make_unique<zmk7::mqtt::Bridge>(
                std::move(bridge_settings), loop, &events, panel.TheLine(), access,
                [](std::function<void()> work) {
                    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
                },
                TellBrokerTrouble, BrokerBack);
        } catch (const std::exception& failure) {
            RefuseOptions(QString::fromLocal8Bit(failure.what()));
        }
        events.Add(*bridge);
        QObject::connect(&stale_check, &QTimer::timeout, [&bridge] { bridge->Check(); });
    }
    // The journal window follows the journal from the first time it is opened.
    std::unique_ptr<zmk7::JournalWindow> journal_window;
    if (journal) {
        journal->Follow([&journal_window](const std::string& line) {
            if (journal_window) journal_window->Append(line);
        });
    }
    const auto open_journal = [&journal_window, &journal] {
        if (!journal_window) {
            journal_window = std::make_unique<zmk7::JournalWindow>();
            // What waits to be written is in the file before it is read.
            journal->Flush(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            journal_window->Load(journal->TodaysFile());
        }
        journal_window->show();
        journal_window->raise();
        journal_window->activateWindow();
    };
    // The trend window opens from the menu or at start; the logs fill the day before it (below).
    std::unique_ptr<zmk7::TrendWindow> trend_window;
    const auto open_trend = [&trend_window, &trend, &last_reply, &names, &loop, &panel] {
        if (!trend_window) {
            trend_window =
                std::make_unique<zmk7::TrendWindow>(trend, last_reply, names, [&loop] { return loop.Now(); });
            trend_window->SetRampText([&panel](int address, int channel) {
                const zmk7::ramp::Ramp* ramp = panel.TheLine().Guards().RampOf({address, channel});
                return ramp != nullptr ? zmk7::ramp::RampingText(*ramp) : std::string();
            });
        }
        trend_window->show();
        trend_window->raise();
    };
    // The port chosen is remembered, then opened between two ticks; in a simulated run nothing is
    // remembered, so that the next real start does not take a line made up for this one.
    std::unique_ptr<zmk7::PortChooser> chooser;
    const bool simulated = crate != nullptr;
    const auto open_chooser = [&chooser, &window, &settings, &panel, &port, simulated] {
        if (!chooser) {
            chooser = std::make_unique<zmk7::PortChooser>(
                zmk7::SystemSerialPorts,
                [&settings, &panel, simulated](const std::string& chosen) {
                    if (!simulated) settings.RememberPort(chosen);
                    panel.ChoosePort(chosen);
                },
                &window);
        }
        chooser->Open(QString::fromStdString(port.DeviceName()));
    };
    // The overview keeps every crate's state from the start, drawn only while it is open. The list given
    // with --watch is for this run; one applied in the overview is remembered, but in a simulated run.
    const std::vector<int> watched = choices.watch.value_or(settings.Watched());
    // The line polls them; the bridge keeps a device and the metrics a set of series for each.
    const auto watch = [&panel, &bridge, &metrics, &alarms](const std::vector<int>& crates) {
        panel.TheLine().SetWatched(crates);
        alarms.SetWatched(crates);
        if (bridge) bridge->SetWatched(crates);
        if (metrics) metrics->SetWatched(crates);
    };
    watch(watched);
    // Made below, once the overview it tells of a new policy is there.
    zmk7::ChannelSettingsDialog* settings_dialog = nullptr;
    zmk7::OverviewWindow overview(
        names, settings.HvOnThreshold(), [&loop] { return loop.Now(); },
        {[&window](int address) { window.ChooseAddress(address); },
         [&watch, &settings, simulated](const std::vector<int>& crates) {
             watch(crates);
             if (!simulated) settings.RememberWatched(crates);
         },
         [&settings](int address, int channel, const std::string& name) {
             if (channel < 0)
                 settings.RememberCrateName(address, name);
             else
                 settings.RememberChannelName(address, channel, name);
         },
         [&panel](zmk7::CommandSource source) { panel.Click(zmk7::Button::Command2, 0, source); },
         [&settings_dialog](int address, int channel) {
             if (settings_dialog != nullptr) settings_dialog->Open(address, channel);
         },
         [&panel](const std::vector<zmk7::Line::GroupMember>& members) {
             panel.TheLine().GroupRamp(members, zmk7::CommandSource::Button);
         }});
    overview.SetWatched(watched);
    for (const auto& [channel, policy] : settings.Policies()) overview.SetPolicy(channel.first, channel.second, policy);
    overview.SetInterlockWhenSet(settings.InterlockWhenSet());
    overview.SetMainCrate(zmk7::ParseCrateAddress(window.AddressText()));
    all_off_reach.Also(*overview.AllOffButton());
    events.Add(overview);
    const auto open_overview = [&overview] {
        overview.show();
        overview.raise();
        overview.activateWindow();
    };
    // The alarm window follows the alarms from the start; a new high one brings it up beside the main
    // window, leaving the keyboard where it is. It is not modal, nor is its shelving dialog to the main window.
    zmk7::AlarmWindow alarm_window(alarms, names, loop);
    alarm_window.KeepClearOf(&window);
    events.Add(alarm_window);
    const auto open_alarms = [&alarm_window] { alarm_window.Open(); };
    const std::string user = UserName();
    const std::string host = HostName();
    alarm_window.OnClearTrip(
        [&panel, &user, &host](int address, int channel) { panel.TheLine().ClearTrip(address, channel, user, host); });
    // The channel settings: what the dialog applies is kept in the user's settings file and taken by the
    // line at once; it is never modal, so that ALL OFF stays in reach.
    zmk7::ChannelSettingsDialog channel_settings(
        names,
        [&panel](int address, int channel) {
            return panel.TheLine().Guards().Policy({address, channel});
        },
        [&panel, &settings, &overview](int address, int channel, const zmk7::ramp::ChannelPolicy& policy) {
            if (!settings.RememberPolicy(address, channel, policy)) return false;
            panel.TheLine().SetPolicy(address, channel, policy);
            overview.SetPolicy(address, channel, policy);
            return true;
        },
        [&panel, &user, &host](int address, int channel) { panel.TheLine().ClearTrip(address, channel, user, host); });
    settings_dialog = &channel_settings;
    SafeguardTidings safeguard_tidings(channel_settings);
    events.Add(safeguard_tidings);
    const auto open_channel_settings = [&channel_settings, &window] {
        channel_settings.Open(zmk7::ParseCrateAddress(window.AddressText()).value_or(0), 0);
    };
    // Procedures: loaded into their window from a file, run only when Run is pressed, and on a real line
    // asked about first when their text has not been rehearsed since it changed.
    ProcedureDesk procedure_desk(panel.TheLine(), loop, events);
    events.Add(procedure_desk);
    std::unique_ptr<zmk7::ProcedureWindow> procedure_window;
    const auto load_procedure = [&procedure_window, &names](const std::string& path) {
        std::string error;
        const std::optional<std::string> text = ReadProcedureFile(path, error);
        if (!text) {
            procedure_window->LoadFailed(path, error);
            return;
        }
        zmk7::procedure::Parsed parsed = zmk7::procedure::ParseProcedure(*text, names);
        if (!parsed.procedure) {
            procedure_window->LoadFailed(path, parsed.error ? parsed.error->Text() : std::string("no procedure"));
            return;
        }
        procedure_window->Load(std::move(*parsed.procedure), path, *text);
    };
    const auto begin_procedure = [&procedure_window, &procedure_desk, &panel, &watch, &window] {
        if (!procedure_window->Loaded()) return;
        // A restore begun while the unrehearsed question waited: replaced, its queued commands and ramps
        // would go on with no run to end them.
        if (procedure_desk.Running()) {
            if (notices)
                notices->Tell(QString::fromUtf8(zmk7::texts::kProcedureTitle.en),
                              QString::fromUtf8(zmk7::texts::kProcedureAnotherRun.en));
            return;
        }
        // A run judges readings: it begins only while Start polls, and Start up ends it.
        if (window.StartState() == 0) {
            if (notices)
                notices->Tell(QString::fromUtf8(zmk7::texts::kProcedureTitle.en),
                              QString::fromUtf8(zmk7::texts::kProcedureNeedsPolling.en));
            return;
        }
        zmk7::procedure::ProcedureRun& run = procedure_desk.Begin(*procedure_window->Loaded(), *procedure_window, true);
        // Its crates are polled while it runs, beside those watched already.
        std::vector<int> crates = panel.TheLine().Watched();
        for (const int crate : run.Crates())
            if (std::find(crates.begin(), crates.end(), crate) == crates.end() &&
                zmk7::ParseCrateAddress(panel.TheLine().TickAddressText()) != crate)
                crates.push_back(crate);
        if (crates != panel.TheLine().Watched()) watch(crates);
        run.Start();
    };
    zmk7::ProcedureWindow::Hooks procedure_hooks;
    procedure_hooks.run = [&procedure_window, &begin_procedure, &record_directory, simulated] {
        if (simulated || zmk7::Rehearsed(record_directory, zmk7::ProcedureHash(procedure_window->Text()))) {
            begin_procedure();
            return;
        }
        procedure_window->AskToRunUnrehearsed([&begin_procedure](bool run_anyway) {
            if (run_anyway) begin_procedure();
        });
    };
    procedure_hooks.pause = [&procedure_desk] {
        if (auto* run = procedure_desk.Run()) run->Pause();
    };
    procedure_hooks.resume = [&procedure_desk] {
        if (auto* run = procedure_desk.Run()) run->Resume();
    };
    procedure_hooks.abort = [&procedure_desk](const std::string& why) {
        if (auto* run = procedure_desk.Run()) run->Abort(why);
    };
    procedure_hooks.confirm = [&procedure_desk](bool yes) {
        if (auto* run = procedure_desk.Run()) run->Confirm(yes);
    };
    procedure_hooks.rehearse = [&procedure_window, &settings, &names, &record_directory,
                                &choices]() -> zmk7::ProcedureWindow::RehearsalJob {
        if (!procedure_window->Loaded()) return nullptr;
        // The job reads only its own copies: it runs on a thread of its own.
        zmk7::rehearsal::Options options;
        options.policies = PoliciesOf(settings);
        // Under --simulate, on the load of the simulated crates.
        if (choices.simulation) options.load_ohms = choices.simulation->load_ohms;
        auto copied = std::make_shared<zmk7::CrateNames>();
        for (const auto& [address, name] : names.Crates()) copied->SetCrate(address, name);
        for (const auto& [channel, name] : names.Channels()) copied->SetChannel(channel.first, channel.second, name);
        return [procedure = *procedure_window->Loaded(), options, copied, directory = record_directory,
                hash = zmk7::ProcedureHash(procedure_window->Text()), path = procedure_window->Path()] {
            zmk7::RehearsalOutcome outcome = zmk7::RehearseToText(procedure, options, *copied);
            std::string error;
            if (outcome.result.succeeded && !zmk7::NoteRehearsed(directory, hash, path, error) && !directory.empty())
                std::fprintf(stderr, "zmk7: the rehearsal's stamp is not kept: %s\n", error.c_str());
            return outcome;
        };
    };
    procedure_hooks.open = [&load_procedure, &procedure_window] {
        // Not modal: ALL OFF stays in reach while the operator looks for the file.
        // Over the procedure window, not the main window: ALL OFF stays in sight.
        auto* dialog = new QFileDialog(procedure_window.get(), QObject::tr("Open a procedure - ZMK7"),
                                       QString::fromStdString(procedure_window->Path()),
                                       QObject::tr("Procedures (*.yaml *.yml);;All files (*)"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModal(false);
        dialog->setFileMode(QFileDialog::ExistingFile);
        QObject::connect(dialog, &QFileDialog::fileSelected,
                         [&load_procedure](const QString& file) { load_procedure(file.toStdString()); });
        dialog->show();
    };
    procedure_window = std::make_unique<zmk7::ProcedureWindow>([&loop] { return loop.Now(); }, procedure_hooks);
    procedure_window->KeepClearOf(&window);
    events.Add(*procedure_window);
    QTimer procedure_clock;
    QObject::connect(&procedure_clock, &QTimer::timeout, [&procedure_desk, &procedure_window] {
        procedure_desk.Advance();
        if (procedure_window->isVisible()) procedure_window->Refresh();
    });
    procedure_clock.start(100);
    const auto open_procedure = [&procedure_window] { procedure_window->Open(); };
    // Snapshots: saved, compared and restored in their own window. A restore is a run that carries on past a
    // failed channel, shown in the procedure window; its end is journaled with who restored what.
    const auto polled_crates = [&panel] {
        std::vector<int> crates;
        if (const auto address = zmk7::ParseCrateAddress(panel.TheLine().TickAddressText())) crates.push_back(*address);
        for (const int crate : panel.TheLine().Watched())
            if (std::find(crates.begin(), crates.end(), crate) == crates.end()) crates.push_back(crate);
        return crates;
    };
    zmk7::SnapshotSources snapshot_sources;
    snapshot_sources.live = [&panel, &commanded, polled_crates] {
        return zmk7::LiveOfLine(panel.TheLine(), polled_crates(), commanded);
    };
    snapshot_sources.crates = polled_crates;
    snapshot_sources.policies = [&panel, polled_crates] {
        zmk7::snapshot::Policies policies;
        for (const int crate : polled_crates())
            for (int channel = 0; channel < zmk7::kChannels; ++channel)
                policies[{crate, channel}] = panel.TheLine().Guards().Policy({crate, channel});
        return policies;
    };
    zmk7::SnapshotWindow* snapshots = nullptr;  // made below, with these sources
    snapshot_sources.restore = [&panel, &settings, &overview, &procedure_desk, &procedure_window, &events, &user, &host,
                                &snapshots, simulated](const zmk7::snapshot::RestorePlan& plan) -> std::string {
        if (procedure_desk.Running()) return "a procedure is running: restore once it has ended or been aborted";
        if (panel.TheLine().BoxUp()) return "a box of the line is up: restore once it is answered";
        for (const zmk7::snapshot::PolicyChange& change : plan.policies) {
            if (!simulated) settings.RememberPolicy(change.crate, change.channel, change.stored);
            panel.TheLine().SetPolicy(change.crate, change.channel, change.stored);
            overview.SetPolicy(change.crate, change.channel, change.stored);
        }
        zmk7::procedure::ProcedureRun& run = procedure_desk.Begin(
            zmk7::snapshot::RestoreProcedure(plan), *procedure_window, false,
            [&events, &user, &host, &snapshots, file = plan.file,
             crates = plan.crates](const zmk7::procedure::ProcedureRun& ended) {
                std::vector<std::string> failures = ended.Failures();
                if (ended.State() == zmk7::procedure::RunState::Aborted) failures.push_back("aborted: " + ended.Why());
                events.Report(zmk7::event::SnapshotRestored{file, user, host, crates, failures});
                if (snapshots == nullptr) return;
                std::string text = failures.empty() ? "Restored: every command went out."
                                                    : "Restore ended, " + std::to_string(failures.size()) + " failed:";
                for (const std::string& failure : failures) text += "\n  " + failure;
                snapshots->ShowRestore(text, !failures.empty());
            });
        run.Start();
        return {};
    };
    snapshot_sources.user = user;
    snapshot_sources.host = host;
    zmk7::SnapshotWindow snapshot_window(snapshot_sources);
    snapshots = &snapshot_window;
    const auto open_snapshots = [&snapshot_window, &window, placed = false]() mutable {
        // Placed once beside the main window, never over it; later the operator's place is kept.
        if (!placed) {
            placed = true;
            zmk7::PlaceClearOf(snapshot_window, window);
        }
        snapshot_window.show();
        snapshot_window.raise();
        snapshot_window.activateWindow();
    };
    if (!choices.procedure.empty()) load_procedure(choices.procedure);

    // The main window's context menu, a row per entry; one whose window is not there this run is greyed.
    window.SetMenu({
        {QObject::tr("&Port..."), open_chooser},
        {QObject::tr("&Journal..."), journal ? std::function<void()>(open_journal) : nullptr},
        {QObject::tr("&Trend..."), open_trend},
        {QObject::tr("&Overview..."), open_overview},
        {QObject::tr("&Alarms..."), open_alarms},
        {QObject::tr("&Channel settings..."), open_channel_settings},
        {QObject::tr("P&rocedure..."), open_procedure},
        {QObject::tr("&Snapshot..."), open_snapshots},
    });
    if (crate) {
        crate->ReadControls(STDIN_FILENO, [&loop, &events] {
            events.Report(zmk7::event::ProgramEnded{"quit"});
            loop.EndProgram();
        });
    }
    zmk7::EndOnSignals([&loop, &events] {
        events.Report(zmk7::event::ProgramEnded{"signal"});
        loop.EndProgram();
    });
    // Qt leaves by itself when the X connection breaks; the end is journaled and flushed all the same,
    // and the exit status stays Qt's.
    const zmk7::OnDisplayLoss on_display_loss([&loop, &events] {
        events.Report(zmk7::event::ProgramEnded{"display lost"});
        loop.RunEnder();
    });
    events.Report(zmk7::event::ProgramStarted{ZMK7_VERSION, port.DeviceName(),
                                              record_directory.empty() ? "none" : record_directory, UserName(),
                                              HostName(), access.RemoteWords()});
    // The record's upkeep starts once the journal has said the program started. Once its first pass has
    // left each day's readings where they stay, its thread reads the last day of them into a model of its
    // own, which joins the trend on this thread.
    if (journal) {
        retention = std::make_unique<zmk7::Retention>(
            record_directory, keep_days, [&journal](const std::string& note) { journal->Note(note); },
            record_faults.Writer(),
            [record_directory, log_every, &trend, &trend_window] {
                auto history = std::make_shared<zmk7::TrendModel>();
                const std::size_t rows =
                    zmk7::LoadReadings(record_directory, zmk7::WallClock::now(), *history, log_every);
                if (tracing) std::fprintf(stderr, "trend: %zu readings of the last day read back\n", rows);
                QMetaObject::invokeMethod(
                    qApp,
                    [history, &trend, &trend_window] {
                        trend.TakeOlder(*history);
                        if (trend_window && trend_window->isVisible()) trend_window->Redraw();
                    },
                    Qt::QueuedConnection);
            });
    }
    window.Load();
    if (choices.trend) open_trend();
    if (choices.overview) open_overview();
    if (choices.alarms) open_alarms();
    if (!choices.procedure.empty()) open_procedure();
    if (metrics_server) {
        if (const std::string trouble = metrics_server->Start(*metrics_address); !trouble.empty())
            TellMetricsTrouble(trouble);
    }
    return QApplication::exec();
}
