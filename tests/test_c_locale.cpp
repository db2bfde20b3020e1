// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's files and numbers under a Czech locale, whose decimal comma none of them may take: the
// program keeps the C locale's formats after Qt took the environment's, and the metrics text and the
// trend's reading of the log do not depend on it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLocale>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "crate/values.hpp"
#include "metrics/crate_metrics.hpp"
#include "qt/c_locale.hpp"
#include "record/journal.hpp"
#include "record/readings_log.hpp"
#include "record/trend_model.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCzech = "cs_CZ.UTF-8";

std::string Printed(double value) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string CategoryLocale(int category) { return std::setlocale(category, nullptr); }

// Every category in Czech, as QCoreApplication's setlocale(LC_ALL, "") leaves it under LANG=cs_CZ.UTF-8;
// the locale and Qt's default one as they were afterwards.
class UnderCzechLocale : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CategoryLocale(LC_ALL);
        if (std::setlocale(LC_ALL, kCzech) == nullptr)
            GTEST_SKIP() << kCzech << " is not installed (scripts/setup.sh generates it)";
        ASSERT_EQ(Printed(0.5), "0,5") << "the Czech locale writes a decimal comma";
    }
    void TearDown() override {
        std::setlocale(LC_ALL, saved_.c_str());
        QLocale::setDefault(saved_default_);
    }

private:
    std::string saved_;
    QLocale saved_default_;
};

TEST_F(UnderCzechLocale, TheProgramsFormatsAreCsButItsCharactersAndMessagesTheEnvironments) {
    QLocale::setDefault(QLocale(QLocale::Czech, QLocale::Czechia));
    ASSERT_EQ(QLocale().toString(0.5), QStringLiteral("0,5"));

    KeepFormatsInTheCLocale();

    EXPECT_EQ(Printed(0.5), "0.5");
    char* end = nullptr;
    const char* number = "12.5";
    EXPECT_EQ(std::strtod(number, &end), 12.5);
    EXPECT_EQ(end, number + 4) << "the whole number read";
    std::tm monday{};
    monday.tm_year = 2026 - 1900;
    monday.tm_mon = 11;
    monday.tm_mday = 21;
    monday.tm_wday = 1;
    char names[32];
    std::strftime(names, sizeof names, "%a %b", &monday);
    EXPECT_STREQ(names, "Mon Dec");
    for (const int category : {LC_NUMERIC, LC_TIME, LC_MONETARY, LC_COLLATE, LC_MESSAGES})
        EXPECT_EQ(CategoryLocale(category), "C") << "category " << category;
    EXPECT_EQ(CategoryLocale(LC_CTYPE), kCzech) << "UTF-8 characters as the environment has them";
    EXPECT_STREQ(std::strerror(ENOENT), "No such file or directory") << "the journal's reasons are English";
    // The spin boxes and whatever else formats by the default locale.
    EXPECT_EQ(QLocale().toString(0.5), QStringLiteral("0.5"));
    EXPECT_EQ(QLocale().toDouble(QStringLiteral("0.5")), 0.5);
}

// The metrics server's thread renders in whatever locale the process is in.
TEST_F(UnderCzechLocale, TheMetricsTextWritesAPointInEveryValue) {
    const Instant now = Instant(100s);
    MetricsSnapshot snapshot;
    CrateSeries& crate = snapshot.crates[0];
    crate.last_reply = now - 42ms;
    crate.crate_status = 0x01;
    crate.channels[0] = {
        .seen = true, .online = true, .voltage = 12.5, .sense = 12.4, .current = 0.75, .power = 9.375, .status = 0x03};

    const std::string text = RenderExposition(snapshot, now);
    EXPECT_NE(text.find("\nzmk7_last_reply_age_seconds{crate=\"0\"} 0.042\n"), std::string::npos) << text;
    EXPECT_NE(text.find("zmk7_channel_power_watts{crate=\"0\",channel=\"1\"} 9.375\n"), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::string value = line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(value.find(','), std::string::npos) << line;
    }
}

// A row as the readings log writes it, read back into the trend with its decimals.
TEST_F(UnderCzechLocale, TheTrendReadsTheReadingsLogsDecimals) {
    const char* zone = std::getenv("TZ");
    const std::string saved_zone = zone != nullptr ? zone : "";
    ::setenv("TZ", "Europe/Prague", 1);
    ::tzset();
    char pattern[] = "/tmp/zmk7-c-locale-XXXXXX";
    const std::string directory = ::mkdtemp(pattern);
    const WallClock::time_point now = WallClock::time_point(std::chrono::milliseconds(1'797'379'200'000));
    const std::string stamp = LocalTimestamp(now - 1h);
    std::ofstream(directory + "/readings-" + stamp.substr(0, 10) + ".csv")
        << kReadingsHeader << "\n"
        << stamp << ",0,1," << PlainDecimal(150.5) << "," << PlainDecimal(149.75) << "," << PlainDecimal(0.25)
        << ",37.625,0x03,On / Aut. - ,1,0,0,0,0,,\n";

    TrendModel model;
    EXPECT_EQ(LoadReadings(directory, now, model), 1u);
    const CrateTrend* trend = model.Crate(0);
    ASSERT_NE(trend, nullptr);
    const WallMs at = ToWallMs(now);
    for (const auto& [quantity, expected] :
         {std::pair{Quantity::Vout, 150.5}, std::pair{Quantity::Vsense, 149.75}, std::pair{Quantity::Iout, 0.25}}) {
        const std::vector<TrendPoint> points = trend->Series(TrendSpan::OneDay, 0, quantity, at);
        ASSERT_FALSE(points.empty());
        EXPECT_DOUBLE_EQ(points.front().value, expected);
    }

    std::filesystem::remove_all(directory);
    if (zone != nullptr)
        ::setenv("TZ", saved_zone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace zmk7
