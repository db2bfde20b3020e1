// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's language: the Czech texts as they always were by default, every one of them with its
// English rendering, a language a lab adds by a file, and the system's reasons in the language chosen.
#include <locale.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"
#include "line/port_failure.hpp"
#include "qt/language.hpp"

namespace zmk7 {
namespace {

struct Catalogue {
    std::map<QString, QString> translations;  // source: translation
    QStringList unfinished;
};

Catalogue ReadCatalogue(const QString& path) {
    Catalogue catalogue;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString source;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const bool finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            const QString translation = xml.readElementText();
            if (!finished || translation.isEmpty()) catalogue.unfinished << source;
            catalogue.translations[source] = translation;
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return catalogue;
}

// The names of three refused boxes, as the entries join them.
Message ThreeRefusedBoxes() {
    return Text(
        texts::kNamesJoinLast,
        {Text(texts::kNamesJoin, {Text(texts::kVsetName, {Value("1")}), Text(texts::kLowSenseName, {Value("2")})}),
         Text(texts::kHigh200Name)});
}

QSet<QString> Markers(const QString& text) {
    QSet<QString> markers;
    static const QRegularExpression marker(QStringLiteral("%[1-9]"));
    for (const QRegularExpressionMatch& match : marker.globalMatch(text)) markers.insert(match.captured());
    return markers;
}

class Language : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_language";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
    void TearDown() override { UseLanguage(QStringLiteral("cs")); }

    static QString ToQt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
};

// The Czech texts the line's operator has always read, byte for byte, blanks included.
TEST_F(Language, TheDefaultIsTheCzechAsEver) {
    ASSERT_EQ(LanguageInForce(), QStringLiteral("cs"));
    const std::pair<std::string_view, const char*> texts[] = {
        {texts::kNoAnswer, "Deska neodpovídá !"},
        {texts::kNoAnswerTitle, " Chyba komunikace "},
        {texts::kTooLong, "Řetězec obsahuje příliš mnoho znaků ?"},
        {texts::kTooLongTitle, " chyba zadání "},
        {texts::kInputErrorTitle, " chyba zadání "},
        {texts::kPortFailureTitle, " Chyba sériového portu "},
    };
    for (const auto& [text, czech] : texts) EXPECT_EQ(Tr(text).toUtf8().toStdString(), czech);

    EXPECT_EQ(Rendered(PortFailureText("/dev/ttyS0", {OpenError::Busy, "Device busy", 0, "PID 7, cu"})).toStdString(),
              "Sériový port /dev/ttyS0 nelze otevřít (Device busy).\n\nPort používá jiný program (PID 7, cu). "
              "Ukončete ho.\n\nPanel běží dál a před každým spojením se zdrojem zkusí port otevřít znovu.");
    const Message names = ThreeRefusedBoxes();
    EXPECT_EQ(Rendered(Text(texts::kInvalidValue, {names})).toStdString(),
              "Neplatná hodnota: nastavené napětí kanálu 1, dolní mez kanálu 2 a horní mez tolerance 200 V.\nZadejte "
              "číslo od 0,0 do 999,9 (s desetinnou tečkou nebo čárkou).\nPříkaz nebyl odeslán.");
}

// Every text to translate, as Qt's own tool finds it in the sources, has its English rendering with the
// same arguments; the catalogue holds no text the sources no longer have.
TEST_F(Language, EveryTextHasItsEnglishWithTheSameArguments) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString fresh = work.filePath(QStringLiteral("fresh.ts"));
    QProcess lupdate;
    lupdate.start(QStringLiteral(ZMK7_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-source-language"), QStringLiteral("cs"),
                   QStringLiteral(ZMK7_SOURCE_DIR "/src/crate/texts.hpp"), QStringLiteral("-ts"), fresh});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    const Catalogue found = ReadCatalogue(fresh);
    const Catalogue english = ReadCatalogue(QStringLiteral(ZMK7_SOURCE_DIR "/translations/zmk7_en.ts"));
    ASSERT_GT(found.translations.size(), 50u) << "the tool found the texts";
    EXPECT_TRUE(english.unfinished.isEmpty()) << english.unfinished.join(QLatin1Char('|')).toStdString();
    for (const auto& [source, unused] : found.translations) {
        const auto translation = english.translations.find(source);
        ASSERT_NE(translation, english.translations.end()) << "no English for: " << source.toStdString();
        EXPECT_EQ(Markers(translation->second), Markers(source)) << source.toStdString();
    }
    for (const auto& [source, unused] : english.translations)
        EXPECT_TRUE(found.translations.count(source)) << "no longer in the sources: " << source.toStdString();
}

TEST_F(Language, EnglishRendersTheWholeMessageAndBackToCzech) {
    ASSERT_TRUE(UseLanguage(QStringLiteral("en")));
    EXPECT_EQ(LanguageInForce(), QStringLiteral("en"));
    EXPECT_EQ(Tr(texts::kNoAnswer), QStringLiteral("The crate does not answer!"));
    EXPECT_EQ(Tr(texts::kNoAnswerTitle), QStringLiteral(" Communication error "));
    const Message names = ThreeRefusedBoxes();
    EXPECT_EQ(Rendered(Text(texts::kInvalidValue, {names})).toStdString(),
              "Not a valid value: set voltage of channel 1, low sense limit of channel 2 and high limit of the 200 V "
              "tolerance.\nEnter a number from 0.0 to 999.9 (with a decimal point or comma).\nNothing was sent.");
    // An argument is put in as it is: its own "%2" is not filled again.
    EXPECT_EQ(Rendered(Text(texts::kPortBusyHeld, {Value("PID 9, %2")})),
              QStringLiteral("Another program uses the port (PID 9, %2). End it."));
    EXPECT_EQ(Rendered(SystemError(ENOENT)), QStringLiteral("No such file or directory"));

    // "en_GB" has no catalogue of its own and takes English's.
    ASSERT_TRUE(UseLanguage(QStringLiteral("en_GB")));
    EXPECT_EQ(Tr(texts::kNoAnswer), QStringLiteral("The crate does not answer!"));

    ASSERT_TRUE(UseLanguage(QStringLiteral("cs")));
    EXPECT_EQ(Tr(texts::kNoAnswer), ToQt(texts::kNoAnswer));
}

TEST_F(Language, ALanguageWithoutACatalogueLeavesTheMessagesCzech) {
    QString why;
    EXPECT_FALSE(UseLanguage(QStringLiteral("xx"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("\"xx\""))) << why.toStdString();
    EXPECT_EQ(LanguageInForce(), QStringLiteral("cs"));
    EXPECT_EQ(Tr(texts::kNoAnswer), ToQt(texts::kNoAnswer));
}

// A lab adds a language by a file in the data folders; Qt's own catalogue of it comes along for the
// dialogs' standard buttons.
TEST_F(Language, ALabAddsALanguageByAFile) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    ASSERT_TRUE(QDir().mkpath(data.filePath(QStringLiteral("zmk7/translations"))));
    const QString ts = data.filePath(QStringLiteral("zmk7_de.ts"));
    QFile file(ts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS><TS version="2.1" language="de" sourcelanguage="cs"><context><name>zmk7</name>
<message><source>Deska neodpovídá !</source><translation>Die Platine antwortet nicht!</translation></message>
</context></TS>
)");
    file.close();
    QProcess lrelease;
    lrelease.start(QStringLiteral(ZMK7_LRELEASE), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                                                   data.filePath(QStringLiteral("zmk7/translations/zmk7_de.qm"))});
    ASSERT_TRUE(lrelease.waitForFinished(60000));
    ASSERT_EQ(lrelease.exitCode(), 0) << lrelease.readAllStandardError().toStdString();

    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const bool used = UseLanguage(QStringLiteral("de"));
    qunsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(used);
    EXPECT_EQ(Tr(texts::kNoAnswer), QStringLiteral("Die Platine antwortet nicht!"));
    // A text the file leaves out stays Czech.
    EXPECT_EQ(Tr(texts::kNoAnswerTitle), ToQt(texts::kNoAnswerTitle));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));

    // Back to the default: Qt's own translations go too.
    UseLanguage(QStringLiteral("cs"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// The system's reasons inside a message follow the language chosen, whatever the process's locale.
TEST_F(Language, TheSystemsReasonsFollowTheLanguage) {
    const locale_t czech = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "cs_CZ.UTF-8", locale_t{});
    if (czech == locale_t{}) GTEST_SKIP() << "the locale cs_CZ.UTF-8 is not installed";
    const std::string expected = strerror_l(ENOENT, czech);
    freelocale(czech);
    if (expected == "No such file or directory") GTEST_SKIP() << "the C library has no Czech reasons";

    ASSERT_TRUE(UseLanguage(QStringLiteral("cs")));
    EXPECT_EQ(Rendered(SystemError(ENOENT)).toStdString(), expected);
    // A language without a catalogue leaves the whole message Czech, its reasons too.
    ASSERT_FALSE(UseLanguage(QStringLiteral("xx")));
    EXPECT_EQ(Rendered(SystemError(ENOENT)).toStdString(), expected);
    ASSERT_TRUE(UseLanguage(QStringLiteral("en")));
    EXPECT_EQ(Rendered(SystemError(ENOENT)), QStringLiteral("No such file or directory"));
    // The journal's and the tests' rendering is English always.
    EXPECT_EQ(SourceText(SystemError(ENOENT)), "No such file or directory");
}

// A Czech desktop sets LANGUAGE, which the C library reads before any locale but C's: English is asked
// for, and its reasons are English too.
TEST_F(Language, EnglishReasonsOnADesktopOfAnotherLanguage) {
    const locale_t czech = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "cs_CZ.UTF-8", locale_t{});
    if (czech == locale_t{}) GTEST_SKIP() << "the locale cs_CZ.UTF-8 is not installed";
    const bool czech_reasons = std::string(strerror_l(ENOENT, czech)) != "No such file or directory";
    freelocale(czech);
    if (!czech_reasons) GTEST_SKIP() << "the C library has no Czech reasons";

    const QByteArray desktop = qgetenv("LANGUAGE");
    const bool had_desktop = qEnvironmentVariableIsSet("LANGUAGE");
    qputenv("LANGUAGE", "cs_CZ:cs");
    ASSERT_TRUE(UseLanguage(QStringLiteral("en")));
    const QString reason = Rendered(SystemError(ENOENT));
    const QString port = Rendered(PortFailureText("/dev/ttyUSB0", {OpenError::NotFound, {}, ENOENT, {}}));
    if (had_desktop)
        qputenv("LANGUAGE", desktop);
    else
        qunsetenv("LANGUAGE");
    EXPECT_EQ(reason, QStringLiteral("No such file or directory"));
    EXPECT_TRUE(
        port.startsWith(QStringLiteral("The serial port /dev/ttyUSB0 cannot be opened (No such file or directory)")))
        << port.toStdString();
}

TEST(ChosenLanguage, TheOptionBeforeTheSettingBeforeCzech) {
    EXPECT_EQ(ChosenLanguage({}, {}), QStringLiteral("cs"));
    EXPECT_EQ(ChosenLanguage({}, QStringLiteral("en")), QStringLiteral("en"));
    EXPECT_EQ(ChosenLanguage(QStringLiteral("en"), QStringLiteral("cs")), QStringLiteral("en"));
    EXPECT_EQ(ChosenLanguage(QStringLiteral("cs"), QStringLiteral("en")), QStringLiteral("cs"));
    EXPECT_EQ(ChosenLanguage({}, QStringLiteral(" en ")), QStringLiteral("en"));
    EXPECT_FALSE(ChosenLanguage({}, QStringLiteral("auto")).compare(QStringLiteral("auto"), Qt::CaseInsensitive) == 0);
}

}  // namespace
}  // namespace zmk7
