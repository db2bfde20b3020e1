// zmk7: the operator panel of the ZMK7 supply crate on one serial line.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSerialPortInfo>
#include <QTextStream>
#include <string>
#include <string_view>

#include "link/qt_serial_port.hpp"
#include "window/main_window.hpp"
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
    QCommandLineOption port{QStringLiteral("port"),
                            QObject::tr("Use the serial device DEVICE (for example /dev/ttyUSB0) instead of /dev/ttyS0."),
                            QObject::tr("DEVICE")};
    QCommandLineOption list_ports{QStringLiteral("list-ports"),
                                  QObject::tr("List the serial ports of this machine and exit.")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             QObject::tr("Write every frame sent and every read received to standard error.")};

    Options() {
        parser.setApplicationDescription(
            QObject::tr("Operator panel for the ZMK7 three-channel high-voltage supply crate on one serial line "
                        "(4800 baud, 8 data bits, no parity, 1 stop bit)."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(port);
        parser.addOption(list_ports);
        parser.addOption(trace);
        // Options that choose where the line leads (the simulated crate) are added here.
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

void Name(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("zmk7"));
    app.setApplicationVersion(QStringLiteral(ZMK7_VERSION));
}

}  // namespace

int main(int argc, char* argv[]) {
    qt_handler = qInstallMessageHandler(QuietUnlessTracing);
    // --help, --version and --list-ports answer without a display; the window's options (-platform and
    // the like) are known only to the application that follows.
    {
        QCoreApplication console(argc, argv);
        Name(console);
        Options options;
        options.parser.parse(QCoreApplication::arguments());
        if (options.parser.isSet(QStringLiteral("help"))) options.parser.showHelp(0);
        if (options.parser.isSet(QStringLiteral("version"))) options.parser.showVersion();
        if (options.parser.isSet(options.list_ports)) return ListPorts();
    }

    QApplication app(argc, argv);
    Name(app);
    Options options;
    options.parser.process(app);
    tracing = options.parser.isSet(options.trace);
    if (tracing) zmk7::EnableLineTrace();

    // The line: the device given, or the serial port that start-up's port number names.
    zmk7::QtSerialPort port(options.parser.value(options.port).toStdString());

    zmk7::ZMK7 window;
    zmk7::Panel panel(window, port);
    window.SetEvents(&panel);
    window.Load();
    return QApplication::exec();
}
