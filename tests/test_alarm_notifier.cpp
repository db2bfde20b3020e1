// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications of alarms, on a private session bus: a dbus-daemon of the test's own and a
// notification service of its own on it. A high alarm reaches the service as a critical notification; a
// medium or a shelved one does not; without the service, or without a bus, one line on standard error.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "alarm_rig.hpp"
#include "qt/alarm_notifier.hpp"
#include "qt/c_locale.hpp"

namespace zmk7::test {
namespace {

using namespace std::chrono_literals;

// A wait ends as soon as its condition holds, so this bound, in milliseconds, costs time only in a
// run that is failing.
constexpr int kWaitMs = 30000;
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A session bus of the test program's own, named in DBUS_SESSION_BUS_ADDRESS before Qt first looks for
// one. Its configuration names no service directory: nothing on the machine is started for a name.
class PrivateBus {
public:
    // Writes the configuration, starts the daemon and waits for the address it prints. When the
    // daemon does not start, the constructor returns with the address empty and the environment
    // untouched; the fixture's SetUp turns that into a failure.
    PrivateBus() {
        const QString config = directory.filePath(QStringLiteral("session.conf"));
        // The stream is a temporary, closed at the end of this statement, so the configuration is
        // complete on disk before the daemon is started to read it.
        std::ofstream(config.toStdString())
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << directory.path().toStdString()
            << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // The bus goes with the test program, however the program ends.
        daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // With --nofork the daemon stays the direct child of this process, so that kill() and the
        // death signal reach the bus itself and not a parent that has already left.
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                     QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        if (!daemon.waitForStarted(kWaitMs)) return;
        // Output can arrive before a whole line is there, hence the loop. It ends with a full
        // line, or when a wait times out or the daemon exits; readLine() may then give an empty
        // address.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(kWaitMs)) {}
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit().constData(), 1);
    }
    QTemporaryDir directory;
    QProcess daemon;
    QString address;
};

// The order of the members is the order of the setup: the argument storage, the application that
// refers to it, the locale, then the bus. DBUS_SESSION_BUS_ADDRESS is thus set before a test first
// asks for the session bus.
struct Application {
    Application() {
        // The raising times read back in a zone of fixed offset in December.
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are members declared before it. The name has nine characters and its terminator, which fills
    // the ten bytes.
    int argc = 1;
    char name[10] = "zmk7-test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    // The comma expression makes the call an initialiser, run at its place in the member order:
    // after QCoreApplication, which on Unix takes the locale from the environment and would
    // otherwise override it.
    bool c_formats = (KeepFormatsInTheCLocale(), true);
    PrivateBus bus;
};

// Built at the first call and never deleted, so the QProcess destructor does not run at exit;
// stopping the daemon is left to EndTheBus.
Application& Shared() {
    static auto* shared = new Application;
    return *shared;
}

// The bus ends with the tests; the application stays for what Qt tears down at exit.
struct EndTheBus : ::testing::Environment {
    void TearDown() override {
        Shared().bus.daemon.kill();
        Shared().bus.daemon.waitForFinished(kWaitMs);
    }
};
// Registered during static initialisation, before the tests are run. GoogleTest owns the
// environment from here on and deletes it; the variable exists for the sake of its initialiser.
[[maybe_unused]] ::testing::Environment* const kEndTheBus = ::testing::AddGlobalTestEnvironment(new EndTheBus);

// The notification service: every Notify call's arguments, answered with an id.
class NotificationService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Returning false leaves any other call to QtDBus to answer, and keeps it out of the
        // recorded calls.
        if (message.interface() != kService || message.member() != QLatin1String("Notify")) return false;
        const std::lock_guard lock(mutex);
        calls.push_back(message.arguments());
        // The call is stored before it is counted, so the ids run 1, 2, 3 and never give 0, which
        // the notification standard does not allow as an id. The cast makes the reply the unsigned
        // 32-bit value that Notify returns.
        connection.send(message.createReply(QVariant::fromValue(static_cast<uint>(calls.size()))));
        return true;
    }
    // Hands out a copy made under the lock, so a test can walk it while a further call is being
    // recorded.
    std::vector<QVariantList> Calls() const {
        const std::lock_guard lock(mutex);
        return calls;
    }

    mutable std::mutex mutex;
    std::vector<QVariantList> calls;
};

class AlarmNotifierTest : public ::testing::Test {
protected:
    AlarmNotifierTest() { Shared(); }
    // The check is here and not in the constructor because a fatal assertion returns from its
    // function, which a constructor does not allow; failing in SetUp also keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_FALSE(Shared().bus.address.isEmpty())
            << "no private bus: " << Shared().bus.daemon.errorString().toStdString();
    }
    ~AlarmNotifierTest() override {
        // The name is given up after each test that served, so that the test without the service
        // finds none whatever the order of the tests.
        if (!serving) return;
        server.unregisterObject(kPath);
        server.unregisterService(kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
    }
    // The service sits on a named connection of its own, so a notification really crosses the bus
    // from the session connection. The object is registered before the name: whoever finds the
    // name finds the object behind it.
    void Serve() {
        server = QDBusConnection::connectToBus(Shared().bus.address, QStringLiteral("notification-service"));
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(server.registerVirtualObject(kPath, &service));
        ASSERT_TRUE(server.registerService(kService));
        serving = true;
    }
    void Listen(AlarmNotifier& notifier) { rig.Listen(notifier); }
    static void WaitForAnswers(const AlarmNotifier& notifier, int sent) {
        // qWaitFor runs the event loop, through which the answers arrive. Both counts are needed:
        // nothing is waiting before the first message is sent either.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.Sent() == sent && notifier.Waiting() == 0; }, kWaitMs))
            << notifier.Sent() << " sent, " << notifier.Waiting() << " waiting";
    }

    NotificationService service;
    // QDBusConnection has no default constructor; an empty name gives a disconnected one, which
    // Serve() replaces.
    QDBusConnection server{QString()};
    bool serving = false;
    CrateNames names;
    AlarmRig rig;
};

TEST_F(AlarmNotifierTest, AHighAlarmReachesTheServiceAsACriticalNotificationOfZmk7) {
    Serve();
    names.SetCrate(0, "cathode");
    AlarmNotifier notifier(QDBusConnection::sessionBus(), names);
    Listen(notifier);
    // Channels are counted from 0 here and from 1 in the texts: index 1 is "channel 2" in the
    // summary.
    rig.Reading(0, 1, {Fault::Fuse});
    WaitForAnswers(notifier, 1);
    const std::vector<QVariantList> calls = service.Calls();
    ASSERT_EQ(calls.size(), 1u);
    const QVariantList& call = calls[0];
    ASSERT_EQ(call.size(), 8);
    EXPECT_EQ(call[0].toString(), QStringLiteral("zmk7"));
    EXPECT_EQ(call[1].toUInt(), 0u);
    EXPECT_EQ(call[3].toString().toStdString(), "Trip: Fuse \u2014 crate 0 (cathode) channel 2");
    EXPECT_EQ(call[4].toString().toStdString(), "Raised 2026-12-22 10:14:03");
    EXPECT_TRUE(call[5].toStringList().isEmpty());
    // A map inside a received message is still in its marshalled form, so it has to be cast before
    // its keys can be looked up.
    const QVariantMap hints = qdbus_cast<QVariantMap>(call[6]);
    ASSERT_TRUE(hints.contains(QStringLiteral("urgency")));
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).metaType(), QMetaType(QMetaType::UChar)) << "urgency is a byte";
    EXPECT_EQ(hints.value(QStringLiteral("urgency")).toInt(), 2);
    EXPECT_EQ(notifier.Shown(), 1);
    EXPECT_FALSE(notifier.Unavailable());
}

TEST_F(AlarmNotifierTest, MediumReturnedAndShelvedAlarmsAreNotNotified) {
    Serve();
    AlarmNotifier notifier(QDBusConnection::sessionBus(), names);
    Listen(notifier);
    rig.Status(0, true);  // bypass: medium
    rig.Reading(0, 0, {Fault::Fuse});
    ASSERT_TRUE(rig.alarms.Shelve(AlarmRig::Trip(0, 0, Fault::Fuse), 1h, "fuse on order"));
    rig.Reading(0, 0, {});
    rig.Reading(0, 0, {Fault::Fuse});  // raised again while shelved
    rig.Reading(0, 2, {Fault::OverVoltage});
    // The last high alarm also serves as the marker: exactly two must have been sent by then, so a
    // notification for the bypass or for the shelved trip would make the count three and fail the
    // wait.
    WaitForAnswers(notifier, 2);
    std::vector<std::string> summaries;
    for (const QVariantList& call : service.Calls()) summaries.push_back(call.value(3).toString().toStdString());
    EXPECT_EQ(summaries, (std::vector<std::string>{"Trip: Fuse \u2014 crate 0 channel 1",
                                                   "Trip: OverVoltage \u2014 crate 0 channel 3"}));
}

TEST_F(AlarmNotifierTest, WithoutTheServiceOnTheBusOneLineIsSaidForTheRun) {
    AlarmNotifier notifier(QDBusConnection::sessionBus(), names);
    Listen(notifier);
    ::testing::internal::CaptureStderr();
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 1, {Fault::Fuse});
    // Two messages may be under way before the first failure is known, and the third alarm comes
    // after it. All three are sent, yet the line is said once.
    WaitForAnswers(notifier, 2);
    rig.Reading(0, 2, {Fault::Fuse});
    WaitForAnswers(notifier, 3);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("zmk7: no desktop notification of alarms: ")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(notifier.Shown(), 0);
    EXPECT_TRUE(notifier.Unavailable());
}

TEST_F(AlarmNotifierTest, WithoutABusOneLineIsSaidAndNothingWaits) {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + Shared().bus.directory.filePath(QStringLiteral("no-bus")),
        QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    AlarmNotifier notifier(none, names);
    Listen(notifier);
    ::testing::internal::CaptureStderr();
    // No wait follows these readings: the line has to be written while the alarm is being
    // reported, and no message is sent that could be answered later.
    rig.Reading(0, 0, {Fault::Fuse});
    rig.Reading(0, 1, {Fault::Fuse});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("zmk7: no desktop notification of alarms: no D-Bus session bus")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(notifier.Sent(), 0);
    EXPECT_EQ(notifier.Waiting(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace zmk7::test
