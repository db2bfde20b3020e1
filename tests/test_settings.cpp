// SPDX-License-Identifier: GPL-3.0-or-later
// The settings kept between runs: the port chosen written and read back, and a file that is missing,
// damaged, unreadable or unwritable leaving the defaults with one line said and nothing remembered wrong.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "qt/settings.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    PanelSettings::Trouble Note() {
        return [this](const std::string& what) { said.push_back(what); };
    }
    static void Write(const QString& path, const QByteArray& content) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    static QByteArray Read(const QString& path) {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    WithApplication application;
    QTemporaryDir directory;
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
        EXPECT_TRUE(Read(file).contains("port=/dev/ttyUSB1")) << Read(file).toStdString();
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
        settings.RememberWatched({0, 1, 5});
        EXPECT_TRUE(settings.RememberCrateName(5, "cathode"));
        EXPECT_TRUE(settings.RememberChannelName(5, 2, "drift 3"));
        EXPECT_FALSE(settings.RememberCrateName(6, "far too long for a name"));
        EXPECT_TRUE(settings.RememberCrateName(7, "gone"));
        EXPECT_TRUE(settings.RememberCrateName(7, ""));
    }
    const QByteArray written = Read(file);
    EXPECT_TRUE(written.contains("[crate-5]")) << written.toStdString();
    EXPECT_TRUE(written.contains("[crate-5-channel-3]")) << written.toStdString();
    const PanelSettings next(file, Note());
    EXPECT_EQ(next.Port(), "/dev/ttyUSB1");
    EXPECT_EQ(next.Watched(), (std::vector<int>{0, 1, 5}));
    CrateNames names;
    next.LoadNames(names);
    EXPECT_EQ(names.Crate(5), "cathode");
    EXPECT_EQ(names.Channel(5, 2), "drift 3");
    EXPECT_EQ(names.Crate(6), "");
    EXPECT_EQ(names.Crate(7), "");
    EXPECT_TRUE(said.empty()) << said.front();
}

// A lab's file written by hand: a list unquoted, names in both groups, and what is not valid said.
TEST_F(SettingsTest, AHandWrittenFileIsReadAndItsBadValuesAreSaidAndLeftOut) {
    QDir().mkpath(directory.filePath(QStringLiteral("zmk7")));
    Write(file,
          "[General]\nwatch=0, 1, 10\n[crate-10]\nname=anode\n[crate-10-channel-1]\nname=grid\n"
          "[crate-11]\nname=seventeen chars!!\n[crate-300]\nname=no such crate\n[overview]\nhv_on_threshold=120\n");
    const PanelSettings settings(file, Note());
    EXPECT_EQ(settings.Watched(), (std::vector<int>{0, 1, 10}));
    EXPECT_EQ(settings.Names().Crate(10), "anode");
    EXPECT_EQ(settings.Names().Channel(10, 0), "grid");
    EXPECT_EQ(settings.Names().Crate(11), "");
    EXPECT_EQ(settings.HvOnThreshold(), 120.0);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("[crate-11]"), std::string::npos) << said[0];

    said.clear();
    Write(file, "[General]\nwatch=0,x\n[overview]\nhv_on_threshold=-5\n");
    const PanelSettings bad(file, Note());
    EXPECT_TRUE(bad.Watched().empty());
    EXPECT_EQ(bad.HvOnThreshold(), 50.0);
    EXPECT_EQ(said.size(), 2u);
}

struct SoundCase {
    const char* name;
    QByteArray content;
    bool sound;
    bool said;  // one line naming the key
};
std::ostream& operator<<(std::ostream& out, const SoundCase& row) { return out << row.name; }

class AlarmSound : public SettingsTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(AlarmSound, IsOnOnlyWhenTrueAndAnythingButTrueOrFalseIsSaidOnce) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    Write(file, GetParam().content);
    const PanelSettings settings(file, Note());
    EXPECT_EQ(settings.AlarmSound(), GetParam().sound);
    ASSERT_EQ(said.size(), GetParam().said ? 1u : 0u);
    for (const std::string& line : said) EXPECT_NE(line.find("alarms/sound"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Values, AlarmSound,
                         ::testing::Values(SoundCase{"Missing", "[alarms]\n", false, false},
                                           SoundCase{"True", "[alarms]\nsound=true\n", true, false},
                                           SoundCase{"TrueInCapitals", "[alarms]\nsound=True\n", true, false},
                                           SoundCase{"False", "[alarms]\nsound=false\n", false, false},
                                           SoundCase{"Yes", "[alarms]\nsound=yes\n", false, true},
                                           SoundCase{"Empty", "[alarms]\nsound=\n", false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

struct Unusable {
    const char* name;
    QByteArray content;
    const char* said;  // a part of the one line said
};

std::ostream& operator<<(std::ostream& out, const Unusable& row) { return out << row.name; }

class UnusableFile : public SettingsTest, public ::testing::WithParamInterface<Unusable> {};

// The defaults, one line naming the file, and a later choice written over what was there.
TEST_P(UnusableFile, LeavesTheDefaultsSaysSoOnceAndIsWrittenAfreshByTheNextChoice) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    Write(file, GetParam().content);
    {
        PanelSettings settings(file, Note());
        EXPECT_EQ(settings.Port(), "");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(GetParam().said), std::string::npos) << said[0];
        EXPECT_NE(said[0].find(file.toStdString()), std::string::npos) << said[0];
        settings.RememberPort("/dev/ttyS1");
        EXPECT_EQ(said.size(), 1u) << said.back();
    }
    const QByteArray written = Read(file);
    EXPECT_TRUE(written.startsWith("[General]\nport=/dev/ttyS1\n")) << written.toStdString();
    said.clear();
    const PanelSettings next(file, Note());
    EXPECT_EQ(next.Port(), "/dev/ttyS1");
    EXPECT_TRUE(said.empty()) << said.front();
}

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
    PanelSettings settings(file, Note());
    EXPECT_EQ(settings.Port(), "");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot read the settings file " + file.toStdString()), std::string::npos) << said[0];
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsSaidOnceAndNothingIsRemembered) {
    // A plain file where the settings' directory should be: no user can write below it.
    Write(directory.filePath(QStringLiteral("zmk7")), "not a directory");
    PanelSettings settings(file, Note());
    EXPECT_TRUE(said.empty()) << said.front();
    settings.RememberPort("/dev/ttyUSB0");
    settings.RememberPort("/dev/ttyUSB1");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("cannot write the settings file " + file.toStdString()), std::string::npos) << said[0];
    EXPECT_EQ(settings.Port(), "");
}

// The user's file is where QSettings keeps organisation and application zmk7, and a damaged one is told
// as such: finding the file must not read it first.
TEST_F(SettingsTest, TheUsersFileIsQtsOwnForZmk7AndADamagedOneIsTold) {
    const QByteArray config = directory.filePath(QStringLiteral("config")).toLocal8Bit();
    const QByteArray was = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config);
    const QString expected = QString::fromLocal8Bit(config) + QStringLiteral("/zmk7/zmk7.conf");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(expected).path()));
    Write(expected, "[General\nport=/dev/ttyUSB7\n");
    const PanelSettings settings(Note());
    EXPECT_EQ(settings.FileName(), expected);
    EXPECT_EQ(settings.Port(), "");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("is damaged"), std::string::npos) << said[0];
    EXPECT_EQ(QSettings(QStringLiteral("zmk7"), QStringLiteral("zmk7")).fileName(), expected);
    if (was.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", was);
}

}  // namespace
}  // namespace zmk7::test
