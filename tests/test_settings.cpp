// SPDX-License-Identifier: GPL-3.0-or-later
// The settings kept between runs: the port chosen written and read back, and a file that is missing,
// damaged, unreadable or unwritable leaving the defaults with one line said and nothing remembered wrong;
// the channels' policies read from the user's file over the system's, and written to the user's alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy_support.hpp"
#include "qt/settings.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

// Runs PanelSettings against files in a temporary directory and checks what its getters return,
// what bytes land on disk and which lines of trouble it reports. Write plants a file first,
// because the constructor already reads and judges it; Note supplies the callback that gathers the
// reports in said, and a second object on the same path plays the next run. PolicySettingsTest
// puts a system file beneath the user's and checks how the two combine. Tests that go through two
// stages clear said in between, so that the later counts cover the later stage alone.
class SettingsTest : public ::testing::Test {
protected:
    // The callback holds a pointer to the fixture, so a PanelSettings made with it must not
    // outlive the test.
    PanelSettings::Trouble Note() {
        return [this](const std::string& what) { said.push_back(what); };
    }
    // Makes no directories: the parent must exist or the open fails. A failed ASSERT leaves only
    // this helper and not the calling test, which runs on with the failure recorded. The bytes are
    // on disk on return, since QFile closes in its destructor.
    static void Write(const QString& path, const QByteArray& content) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    // A file that cannot be opened gives a null array, so a missing file fails the callers'
    // content checks rather than stopping the test.
    static QByteArray Read(const QString& path) {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Declared first, so the application is there before the other members are built and is
    // destroyed after them.
    WithApplication application;
    QTemporaryDir directory;
    // Built from directory, which must stay declared above it. The zmk7 directory does not exist
    // yet: a test that plants a file makes it with mkpath, and the others leave that to the first
    // write.
    QString file = directory.filePath(QStringLiteral("zmk7/zmk7.conf"));
    std::vector<std::string> said;
};

TEST_F(SettingsTest, NoFileMeansNoPortAndNothingSaid) {
    const PanelSettings settings(file, Note());
    EXPECT_EQ(settings.Port(), "");
    EXPECT_TRUE(said.empty());
    EXPECT_FALSE(QFile::exists(file)) << "reading made a file";
}

TEST_F(SettingsTest, ThePortChosenIsWrittenAtOnceAndReadByTheNextRun) {
    {
        PanelSettings settings(file, Note());
        settings.RememberPort("/dev/ttyUSB1");
        EXPECT_EQ(settings.Port(), "/dev/ttyUSB1");
        // Read while settings is still alive, so a write put off until the destructor would fail
        // here.
        EXPECT_TRUE(Read(file).contains("port=/dev/ttyUSB1")) << Read(file).toStdString();
        // A second choice in the same run replaces the first; the next run must see this one
        // alone.
        settings.RememberPort("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    }
    const PanelSettings next(file, Note());
    EXPECT_EQ(next.Port(), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(SettingsTest, WatchedCratesAndNamesAreWrittenAtOnceAndReadByTheNextRun) {
    {
        PanelSettings settings(file, Note());
        settings.RememberPort("/dev/ttyUSB1");
        // Follows a RememberPort on the same object: the checks below want both, so writing one
        // key must keep the others.
        settings.RememberWatched({0, 1, 5});
        EXPECT_TRUE(settings.RememberCrateName(5, "cathode"));
        // Channels count from 0 in the calls and from 1 in the file: crate 5, channel 2 becomes
        // the group crate-5-channel-3. Crate numbers are the same in both.
        EXPECT_TRUE(settings.RememberChannelName(5, 2, "drift 3"));
        // A name of 23 characters is refused through the return value alone; said stays empty to
        // the end of the test.
        EXPECT_FALSE(settings.RememberCrateName(6, "far too long for a name"));
        EXPECT_TRUE(settings.RememberCrateName(7, "gone"));
        // An empty name is accepted and takes back the one just stored, so the next run finds
        // crate 7 without a name.
        EXPECT_TRUE(settings.RememberCrateName(7, ""));
    }
    const QByteArray written = Read(file);
    EXPECT_TRUE(written.contains("[crate-5]")) << written.toStdString();
    EXPECT_TRUE(written.contains("[crate-5-channel-3]")) << written.toStdString();
    const PanelSettings next(file, Note());
    EXPECT_EQ(next.Port(), "/dev/ttyUSB1");
    EXPECT_EQ(next.Watched(), (std::vector<int>{0, 1, 5}));
    CrateNames names;
    // Fills a CrateNames owned by the caller; the other tests look at the same names through
    // Names().
    next.LoadNames(names);
    EXPECT_EQ(names.Crate(5), "cathode");
    EXPECT_EQ(names.Channel(5, 2), "drift 3");
    EXPECT_EQ(names.Crate(6), "");
    EXPECT_EQ(names.Crate(7), "");
    EXPECT_TRUE(said.empty()) << said.front();
}

// A lab's file written by hand: a list unquoted, names in both groups, and what is not valid said.
TEST_F(SettingsTest, AHandWrittenFileIsReadAndItsBadValuesAreSaidAndLeftOut) {
    // Write would fail without this directory, as nothing has been saved yet to create it.
    QDir().mkpath(directory.filePath(QStringLiteral("zmk7")));
    Write(file,
          "[General]\nwatch=0, 1, 10\nlanguage=en\n[crate-10]\nname=anode\n[crate-10-channel-1]\nname=grid\n"
          "[crate-11]\nname=seventeen chars!!\n[crate-300]\nname=no such crate\n[overview]\nhv_on_threshold=120\n");
    const PanelSettings settings(file, Note());
    EXPECT_EQ(settings.Watched(), (std::vector<int>{0, 1, 10}));
    EXPECT_EQ(settings.Names().Crate(10), "anode");
    EXPECT_EQ(settings.Names().Channel(10, 0), "grid");
    EXPECT_EQ(settings.Names().Crate(11), "");
    EXPECT_EQ(settings.HvOnThreshold(), 120.0);
    EXPECT_EQ(settings.Language(), QStringLiteral("en"));
    // Of the two bad groups only crate-11 is reported, for its name of 17 characters. The group
    // crate-300 adds no line of its own.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("[crate-11]"), std::string::npos) << said[0];

    // The first object's report would otherwise be counted with those of the second.
    said.clear();
    Write(file, "[General]\nwatch=0,x\n[overview]\nhv_on_threshold=-5\n");
    const PanelSettings bad(file, Note());
    // One bad entry discards the whole list: with "0,x" even the valid 0 is not watched.
    EXPECT_TRUE(bad.Watched().empty());
    // A negative threshold falls back to the default of 50.
    EXPECT_EQ(bad.HvOnThreshold(), 50.0);
    EXPECT_TRUE(bad.Language().isEmpty());
    // One line for the list and one for the threshold. The language missing from this file is no
    // trouble and adds none.
    EXPECT_EQ(said.size(), 2u);
}

// One row: the file's content, whether the sound must be on, and whether the value must be
// reported.
struct SoundCase {
    const char* name;
    QByteArray content;
    bool sound;
    bool said;  // one line naming the key
};
// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const SoundCase& row) { return out << row.name; }

// SettingsTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class AlarmSound : public SettingsTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(AlarmSound, IsOnOnlyWhenTrueAndAnythingButTrueOrFalseIsSaidOnce) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    Write(file, GetParam().content);
    const PanelSettings settings(file, Note());
    EXPECT_EQ(settings.AlarmSound(), GetParam().sound);
    // Stops on a wrong count; the loop below then looks at one line or at none.
    ASSERT_EQ(said.size(), GetParam().said ? 1u : 0u);
    for (const std::string& line : said) EXPECT_NE(line.find("alarms/sound"), std::string::npos) << line;
}

// An absent key and an empty one differ: "Missing" is silent, while "Empty" has the key without a
// value and is reported. Both leave the sound off. The row names become part of the test names, so
// they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Values, AlarmSound,
                         ::testing::Values(SoundCase{"Missing", "[alarms]\n", false, false},
                                           SoundCase{"True", "[alarms]\nsound=true\n", true, false},
                                           SoundCase{"TrueInCapitals", "[alarms]\nsound=True\n", true, false},
                                           SoundCase{"False", "[alarms]\nsound=false\n", false, false},
                                           SoundCase{"Yes", "[alarms]\nsound=yes\n", false, true},
                                           SoundCase{"Empty", "[alarms]\nsound=\n", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// One damaged or invalid user's file, with the text its report must contain.
struct Unusable {
    const char* name;
    QByteArray content;
    const char* said;  // a part of the one line said
};

std::ostream& operator<<(std::ostream& out, const Unusable& row) { return out << row.name; }

// Takes its parameter the same way as AlarmSound, so that the file and said of SettingsTest are at
// hand.
class UnusableFile : public SettingsTest, public ::testing::WithParamInterface<Unusable> {};

// The defaults, one line naming the file, and a later choice written over what was there.
TEST_P(UnusableFile, LeavesTheDefaultsSaysSoOnceAndIsWrittenAfreshByTheNextChoice) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    Write(file, GetParam().content);
    {
        PanelSettings settings(file, Note());
        EXPECT_EQ(settings.Port(), "");
        // Stops here if nothing was said, since the next lines read said[0].
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(GetParam().said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(file.toStdString()), std::string::npos) << said[0];
        settings.RememberPort("/dev/ttyS1");
        // Still the one line from reading: saving over the bad file succeeds and does not repeat
        // the complaint.
        EXPECT_EQ(said.size(), 1u) << said.back();
    }
    const QByteArray written = Read(file);
    // The file must begin with the new group and port, so leftovers of the damaged content cannot
    // stand in front of them.
    EXPECT_TRUE(written.startsWith("[General]\nport=/dev/ttyS1\n")) << written.toStdString();
    said.clear();
    const PanelSettings next(file, Note());
    EXPECT_EQ(next.Port(), "/dev/ttyS1");
    EXPECT_TRUE(said.empty()) << said.front();
}

// The first three rows cannot be parsed as a whole; the other four parse, but their port is not an
// absolute device path in plain text. "Binary" gives its length of 17 because the content has a
// zero byte at which a plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusableFile,
    ::testing::Values(
        // Qt still takes the key from an unclosed section; a damaged file is not trusted with any of it.
        Unusable{"UnclosedSection", "[General\nport=/dev/ttyUSB7\n", "is damaged"},
        Unusable{"NoValueSign", "port\n", "is damaged"},
        Unusable{"Binary", QByteArray("\xff\xfe\x00garbage=\x01\n[[[\n", 17), "is damaged"},
        Unusable{"RelativePath", "[General]\nport=ttyUSB0\n", "names no device"},
        Unusable{"EmptyPath", "[General]\nport=\n", "names no device"},
        Unusable{"ControlCharacter", "[General]\nport=\"/dev/tty\\nS0\"\n", "names no device"},
        Unusable{"NotAText", "[General]\nport=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n", "names no device"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsTest, AFileThatCannotBeReadLeavesTheDefaultsAndSaysSo) {
    // A directory where the file should be: not even root reads it as one.
    ASSERT_TRUE(QDir().mkpath(file));
    // A missing file is silent, but something at the path that cannot be read is reported, as soon
    // as the object is made.
    PanelSettings settings(file, Note());
    EXPECT_EQ(settings.Port(), "");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot read the settings file " + file.toStdString()), std::string::npos) << said[0];
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsSaidOnceAndNothingIsRemembered) {
    // A plain file where the settings' directory should be: no user can write below it.
    Write(directory.filePath(QStringLiteral("zmk7")), "not a directory");
    PanelSettings settings(file, Note());
    // With a plain file in the way the settings file merely counts as missing, so reading says
    // nothing; the trouble starts with the first write.
    EXPECT_TRUE(said.empty()) << said.front();
    settings.RememberPort("/dev/ttyUSB0");
    settings.RememberPort("/dev/ttyUSB1");
    // Two writes fail but one line is said, so repeated choices do not repeat the message.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot write the settings file " + file.toStdString()), std::string::npos) << said[0];
    // The port is taken only once it is written: after a failed save the object still answers with
    // the value from before.
    EXPECT_EQ(settings.Port(), "");
}

// The user's file is where QSettings keeps organisation and application zmk7, and a damaged one is told
// as such: finding the file must not read it first.
TEST_F(SettingsTest, TheUsersFileIsQtsOwnForZmk7AndADamagedOneIsTold) {
    const QByteArray config = directory.filePath(QStringLiteral("config")).toLocal8Bit();
    // Kept so that the end of the test can put the environment back for the tests that follow in
    // this process.
    const QByteArray was = qgetenv("XDG_CONFIG_HOME");
    // Must come before the PanelSettings below, which is given no path and has to find the user's
    // file through this variable.
    qputenv("XDG_CONFIG_HOME", config);
    const QString expected = QString::fromLocal8Bit(config) + QStringLiteral("/zmk7/zmk7.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(expected).path()));
    Write(expected, "[General\nport=/dev/ttyUSB7\n");
    const PanelSettings settings(Note());
    EXPECT_EQ(settings.FileName(), expected);
    EXPECT_EQ(settings.Port(), "");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("is damaged"), std::string::npos) << said[0];
    // Asks QSettings itself for the path, so the expectation does not rest on the string built
    // above alone.
    EXPECT_EQ(QSettings(QStringLiteral("zmk7"), QStringLiteral("zmk7")).fileName(), expected);
    EXPECT_EQ(settings.SystemFileName(), QStringLiteral("/etc/xdg/zmk7/zmk7.conf"));
    // qgetenv gives an empty array for a variable that was not set; putting that back would leave
    // it set but empty, hence the unset.
    if (was.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", was);
}

// --- the channels' policies ---

class PolicySettingsTest : public SettingsTest {
protected:
    // Runs after the members of both classes are built, so file and system already hold their
    // paths. Only the directories are made; the files are absent until a test writes them.
    PolicySettingsTest() {
        QDir().mkpath(QFileInfo(file).path());
        QDir().mkpath(QFileInfo(system).path());
    }
    // Kept below the temporary directory, so the tests never touch the machine's own /etc/xdg.
    QString system = directory.filePath(QStringLiteral("etc/xdg/zmk7/zmk7.conf"));
};

// A lab's file with its comments, a user's file over it: each key from the user's where it sets it.
TEST_F(PolicySettingsTest, TheUsersKeysWinAndTheSystemsFillTheRest) {
    Write(system,
          "; the lab's limits, kept by hand\n"
          "[crate-0-channel-1]\n"
          "ramp_up=10\nramp_down=100\nmax_voltage=800.0\ntrip_overcurrent=ramp-down\ntrip_pfc=all-off\n"
          "[crate-0-channel-2]\nmax_voltage=500\n"
          "[crate-3-channel-3]\ntrip_fuse=off\n");
    Write(file, "[crate-0-channel-1]\nname=drift 1\nramp_up=5\ntrip_overcurrent=off\n[crate-4-channel-1]\nname=grid\n");
    const PanelSettings settings(file, system, Note());
    EXPECT_TRUE(said.empty()) << said.front();

    // The user's ramp_up=5 beats the system's 10, while ramp_down=100 and the 800.0 V limit come
    // from the system. Voltages are held in tenths of a volt, so 800.0 in the file is 8000 here.
    ramp::ChannelPolicy first = SomePolicy(5, 100, 8000);
    // The user's "off" replaces the system's "ramp-down" for this fault alone; the system's
    // trip_pfc=all-off stays in force.
    first.trip[std::size_t(Fault::OverCurrent)] = ramp::TripAction::Off;
    EXPECT_EQ(PolicyLine(settings.Policy(0, 0)), PolicyLine(first));
    ramp::ChannelPolicy second;
    second.max_voltage = 5000;
    EXPECT_EQ(PolicyLine(settings.Policy(0, 1)), PolicyLine(second));
    ramp::ChannelPolicy third;
    third.trip[std::size_t(Fault::Fuse)] = ramp::TripAction::Off;
    EXPECT_EQ(PolicyLine(settings.Policy(3, 2)), PolicyLine(third));
    // A group with a name alone sets no policy.
    EXPECT_EQ(settings.Policies().size(), 3u);
    // Asking for a channel without a policy gives the default one, so callers need not check for
    // the group first.
    EXPECT_EQ(PolicyLine(settings.Policy(4, 0)), PolicyLine({}));
    EXPECT_EQ(settings.Names().Channel(0, 0), "drift 1");
    EXPECT_EQ(settings.Names().Channel(4, 0), "grid");

    // The same user's file without a system file: only the two keys set there remain, which shows
    // that the rest came from the system's.
    const PanelSettings without_system(file, Note());
    EXPECT_EQ(PolicyLine(without_system.Policy(0, 0)), PolicyLine([] {
                  ramp::ChannelPolicy user;
                  user.ramp_up = 5;
                  user.trip[std::size_t(Fault::OverCurrent)] = ramp::TripAction::Off;
                  return user;
              }()));
}

// Each value not valid is said once, naming the file it is in, and its key taken as absent; the system's
// value under a user's key is not judged, since it is not used.
TEST_F(PolicySettingsTest, EachValueNotValidIsSaidOnceWithItsFileAndTakenAsAbsent) {
    Write(system,
          "[crate-0-channel-1]\nramp_up=10\nramp_down=-5\nmax_voltage=1000\ntrip_fuse=explode\n"
          "[crate-2-channel-3]\nmax_voltage=lots\n");
    Write(file, "[crate-0-channel-1]\nname=drift 1\nramp_up=fast\nramp_dwon=10\ntrip_fuse=off\n");
    PanelSettings settings(file, system, Note());
    // Four values are reported for crate 0 and one for crate 2. The system's trip_fuse=explode is
    // not among them, because the user's trip_fuse=off covers it.
    const std::vector<std::pair<QString, std::string>> expected{
        {file, "crate-0-channel-1/ramp_up=fast: not a number"},
        {system, "crate-0-channel-1/ramp_down=-5: negative"},
        {system, "crate-0-channel-1/max_voltage=1000: above 999.9 V"},
        {file, "crate-0-channel-1/ramp_dwon=10: not a key of a channel's settings"},
        {system, "crate-2-channel-3/max_voltage=lots: not a number"},
    };
    // The counts must agree exactly, so a report beyond the expected ones fails here, before the
    // search below.
    ASSERT_EQ(said.size(), expected.size()) << ::testing::PrintToString(said);
    for (const auto& [where, what] : expected) {
        // Searched by text, so the order of the reports is left open.
        const auto line = std::find_if(said.begin(), said.end(),
                                       [&](const std::string& told) { return told.find(what) != std::string::npos; });
        ASSERT_NE(line, said.end()) << what << " not in " << ::testing::PrintToString(said);
        // Finding the text at position 0 means that the line begins with it: the right file must
        // be named first.
        EXPECT_EQ(line->rfind("the settings file " + where.toStdString() + ": ", 0), 0u) << *line;
        EXPECT_NE(line->find("; taken as absent"), std::string::npos) << *line;
    }
    // Only the fuse action survives. The user's ramp_up=fast does not fall back to the system's
    // valid 10: a bad value in the user's file still hides the system's, and the channel has no
    // ramp.
    ramp::ChannelPolicy left;
    left.trip[std::size_t(Fault::Fuse)] = ramp::TripAction::Off;
    EXPECT_EQ(PolicyLine(settings.Policy(0, 0)), PolicyLine(left));
    EXPECT_EQ(PolicyLine(settings.Policy(2, 2)), PolicyLine({}));
    EXPECT_EQ(settings.Names().Channel(0, 0), "drift 1");

    // Written afterwards: nothing said again.
    said.clear();
    EXPECT_TRUE(settings.RememberPolicy(0, 0, left));
    EXPECT_TRUE(said.empty()) << said.front();
}

// The user's "no ramp, no limit" is written as such, so that the lab's values no longer show through;
// the name stays, the system's file is left as it was, and the next run reads what was written.
TEST_F(PolicySettingsTest, APolicyRememberedIsWrittenWholeToTheUsersFileAndReadByTheNextRun) {
    // Kept as bytes, so that the system's file can be compared whole after each round of writing.
    const QByteArray lab = "; the lab's\n[crate-2-channel-2]\nramp_up=10\nmax_voltage=800.0\ntrip_fuse=all-off\n";
    Write(system, lab);
    Write(file, "[crate-2-channel-2]\nname=grid\n");
    {
        PanelSettings settings(file, system, Note());
        // The user's group has only a name so far, so the system's rate shows through until a
        // policy is saved.
        EXPECT_EQ(settings.Policy(2, 1).ramp_up, 10.0);
        EXPECT_TRUE(settings.RememberPolicy(2, 1, {}));
        EXPECT_EQ(PolicyLine(settings.Policy(2, 1)), PolicyLine({}));
    }
    const QByteArray written = Read(file);
    // A missing rate is written as 0 and a missing limit as an empty value. Each text ends in a
    // line break so that it matches a whole value: "ramp_up=0" alone would also be found in
    // "ramp_up=0.1667".
    for (const char* line : {"name=grid\n", "ramp_up=0\n", "ramp_down=0\n", "max_voltage=\n", "trip_fuse=none\n",
                             "trip_overcurrent=none\n", "trip_overvoltage=none\n", "trip_pfc=none\n"})
        EXPECT_TRUE(written.contains(line)) << line << " not in\n" << written.toStdString();
    EXPECT_EQ(Read(system), lab);
    {
        PanelSettings next(file, system, Note());
        // The system's file still says 10, 800.0 and all-off; the written zeros, empty value and
        // "none" must outweigh them in the next run too.
        EXPECT_EQ(PolicyLine(next.Policy(2, 1)), PolicyLine({}));
        EXPECT_EQ(next.Names().Channel(2, 1), "grid");
        // 8005 tenths must come out as 800.5.
        EXPECT_TRUE(next.RememberPolicy(2, 1, SomePolicy(10.5, 100, 8005)));
        // A limit of 0 is a real limit and is written as 0.0, unlike no limit, which leaves the
        // value empty.
        EXPECT_TRUE(next.RememberPolicy(0, 2, SomePolicy(0.1667, 250, 0)));
    }
    const QByteArray again = Read(file);
    // These texts come from two channels and are looked for anywhere in the file; that they stand
    // in the right groups is shown by reading them back below.
    for (const char* line : {"ramp_up=10.5\n", "ramp_down=100\n", "max_voltage=800.5\n", "trip_overcurrent=ramp-down\n",
                             "trip_pfc=all-off\n", "ramp_up=0.1667\n", "max_voltage=0.0\n"})
        EXPECT_TRUE(again.contains(line)) << line << " not in\n" << again.toStdString();
    const PanelSettings last(file, system, Note());
    EXPECT_EQ(PolicyLine(last.Policy(2, 1)), PolicyLine(SomePolicy(10.5, 100, 8005)));
    EXPECT_EQ(PolicyLine(last.Policy(0, 2)), PolicyLine(SomePolicy(0.1667, 250, 0)));
    EXPECT_EQ(last.Names().Channel(2, 1), "grid");
    EXPECT_TRUE(said.empty()) << said.front();
    EXPECT_EQ(Read(system), lab);
}

TEST_F(PolicySettingsTest, APolicyTheFileCouldNotHoldOrNoChannelIsNotWritten) {
    struct Case {
        const char* name;
        int crate;
        int channel;
        ramp::ChannelPolicy policy;
    };
    ramp::ChannelPolicy too_slow;
    // Refused at 0.1, though the test above stores 0.1667: there is a smallest rate, and it lies
    // between the two.
    too_slow.ramp_up = 0.1;
    ramp::ChannelPolicy negative;
    negative.ramp_down = -10;
    ramp::ChannelPolicy not_a_rate;
    // NaN compares false with every number, so a check that only asks whether the rate is too
    // small or too large would let it through.
    not_a_rate.ramp_up = std::numeric_limits<double>::quiet_NaN();
    ramp::ChannelPolicy zero_rate;  // no ramp is the rate left out
    zero_rate.ramp_up = 0.0;
    ramp::ChannelPolicy too_high;
    // In tenths of a volt: 1000.0 V, just past the highest limit of 999.9 V.
    too_high.max_voltage = 10000;
    ramp::ChannelPolicy below_zero;
    below_zero.max_voltage = -1;
    // The names count channels as the file does, from 1: index 3 is "channel 4" and index -1 is
    // "channel 0". The last four rows carry a valid default policy, so only the crate or channel
    // number can be the cause of the refusal.
    const Case cases[] = {
        {"too slow", 0, 0, too_slow},   {"negative", 0, 0, negative},      {"NaN", 0, 0, not_a_rate},
        {"rate of 0", 0, 0, zero_rate}, {"above 999.9 V", 0, 0, too_high}, {"below 0 V", 0, 0, below_zero},
        {"crate 256", 256, 0, {}},      {"crate -1", -1, 0, {}},           {"channel 4", 0, 3, {}},
        {"channel 0", 0, -1, {}},
    };
    PanelSettings settings(file, system, Note());
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(settings.RememberPolicy(row.crate, row.channel, row.policy));
        // The refusal must come before any write: not even an empty file may appear.
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(settings.Policies().empty());
    }
    // The caller learns of a refusal from the return value; said is for trouble with the files.
    EXPECT_TRUE(said.empty()) << said.front();
}

TEST_F(PolicySettingsTest, APolicyThatCannotBeWrittenIsSaidOnceAndNotTaken) {
    // The fixture has already made this directory, and a plain file can take its place only once
    // it is gone. The system's path lies elsewhere and stays usable.
    QDir(directory.filePath(QStringLiteral("zmk7"))).removeRecursively();
    Write(directory.filePath(QStringLiteral("zmk7")), "not a directory");
    PanelSettings settings(file, system, Note());
    EXPECT_FALSE(settings.RememberPolicy(0, 0, SomePolicy(10, 100, 8000)));
    EXPECT_FALSE(settings.RememberPolicy(0, 1, SomePolicy(10, 100, 8000)));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot write the settings file " + file.toStdString()), std::string::npos) << said[0];
    // A policy that did not reach the file must not take effect in memory either, just as with the
    // port.
    EXPECT_TRUE(settings.Policies().empty());
}

struct UnusableFiles {
    const char* name;
    QByteArray user;                // written to the user's file unless null
    QByteArray system;              // written to the system's file unless null; a directory when "/"
    std::vector<std::string> said;  // a part of each line said, in order
    std::optional<double> ramp_up;  // crate 0's channel 1 after reading
    bool about_system = false;      // the line said names the system's file, not the user's
};
std::ostream& operator<<(std::ostream& out, const UnusableFiles& row) { return out << row.name; }

class UnusablePolicyFile : public PolicySettingsTest, public ::testing::WithParamInterface<UnusableFiles> {};

// A file that cannot be used is said once; the other one's policies hold all the same.
TEST_P(UnusablePolicyFile, IsSaidOnceAndTheOtherFilesPoliciesHold) {
    const UnusableFiles& row = GetParam();
    // Null and empty differ here: a default QByteArray means that no file is made at all.
    if (!row.user.isNull()) Write(file, row.user);
    if (row.system == "/")
        ASSERT_TRUE(QDir().mkpath(system));
    else if (!row.system.isNull())
        Write(system, row.system);
    const PanelSettings settings(file, system, Note());
    // Must hold before the loop, which uses the same index for both lists.
    ASSERT_EQ(said.size(), row.said.size()) << ::testing::PrintToString(said);
    for (std::size_t i = 0; i < said.size(); ++i) {
        EXPECT_NE(said[i].find(row.said[i]), std::string::npos) << said[i];
        EXPECT_NE(said[i].find((row.about_system ? system : file).toStdString()), std::string::npos) << said[i];
    }
    // Compares optionals, so the row with neither file demands that there is no rate, not a rate
    // of 0.
    EXPECT_EQ(settings.Policy(0, 0).ramp_up, row.ramp_up);
}

// In the rows with a bad system file the user's 5 must hold; with the user's file damaged, its 5
// is dropped and the system's 10 applies. A missing file, on either side, is not reported.
INSTANTIATE_TEST_SUITE_P(
    Files, UnusablePolicyFile,
    ::testing::Values(
        UnusableFiles{"NoSystemFile", "[crate-0-channel-1]\nramp_up=5\n", QByteArray(), {}, 5.0},
        UnusableFiles{"NoFileAtAll", QByteArray(), QByteArray(), {}, std::nullopt},
        UnusableFiles{"SystemFileDamaged",
                      "[crate-0-channel-1]\nramp_up=5\n",
                      "[crate-0-channel-1\nramp_up=10\n",
                      {"is damaged; its channel settings are not used"},
                      5.0,
                      true},
        UnusableFiles{"SystemFileUnreadable",
                      "[crate-0-channel-1]\nramp_up=5\n",
                      "/",
                      {"cannot read the system settings file "},
                      5.0,
                      true},
        // Qt takes only ";" for a comment: a lab's "#" is told as such.
        UnusableFiles{"SystemFileWithHashComments",
                      "[crate-0-channel-1]\nramp_up=5\n",
                      "# the lab's limits\n[crate-0-channel-2]\nramp_up=10\n",
                      {"is damaged (a comment there begins with \";\", not \"#\"); its channel settings are not used"},
                      5.0,
                      true},
        UnusableFiles{"UsersFileDamaged",
                      "[crate-0-channel-1\nramp_up=5\n",
                      "[crate-0-channel-1]\nramp_up=10\n",
                      {"is damaged; the defaults are used"},
                      10.0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zmk7::test
