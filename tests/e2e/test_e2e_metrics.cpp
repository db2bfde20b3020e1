// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics of the whole panel on a live line, scraped every second by the real Prometheus: its query
// API gives the crate's values as the window shows them, a blown fuse's alarm, and no values once the
// crate has been silent 2 s.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alarm/alarms.hpp"
#include "live_panel.hpp"
#include "metrics/crate_metrics.hpp"
#include "metrics/metrics_server.hpp"
#include "prometheus_server.hpp"

namespace zmk7::e2e {
namespace {

using Values = std::vector<std::string>;

class E2eMetrics : public ::testing::Test {
protected:
    E2eMetrics() {
        live.Crate().ChangeCrate([](sim::CrateState& crate) {
            crate.remote = true;
            crate.interlock = true;  // the loop closed: no interlock alarm
            sim::ChannelState& first = crate.channels[0];
            first.on = true;
            first.set_tenths = 2000;
            first.output_volts = 200.0;  // already arrived: the readings hold still
            crate.channels[1].present = false;
        });
        live.events.Add(alarms);
        live.events.Add(metrics);
    }

    // Turns the event loop until Prometheus answers `expression` with `wanted`, asking five times a second.
    bool PrometheusSays(const std::string& expression, const Values& wanted, Duration limit = 30s) {
        return PrometheusAnswers(
            expression, [&](const Values& values) { return values == wanted; }, limit);
    }
    // ... with one sample, whatever its value: the expression's condition holds.
    bool PrometheusFinds(const std::string& expression, Duration limit = 5s) {
        return PrometheusAnswers(
            expression, [](const Values& values) { return values.size() == 1; }, limit);
    }
    bool PrometheusAnswers(const std::string& expression, const std::function<bool(const Values&)>& good,
                           Duration limit) {
        Instant next = Clock::now();
        return RunUntil(
            [&] {
                if (Clock::now() < next) return false;
                next = Clock::now() + 200ms;
                const std::optional<std::string> json = prometheus->Query(expression);
                last = json ? *json : "no answer";
                return json && good(test::PrometheusServer::Values(*json));
            },
            limit);
    }

    LivePanel live;
    Alarms alarms{live.loop, live.events, {}};
    CrateMetrics metrics;
    MetricsServer server{[this] {
        return MetricsServer::Response{kExpositionContentType, metrics.Exposition(Clock::now())};
    }};
    QTemporaryDir directory;
    std::optional<test::PrometheusServer> prometheus;
    std::string last;
};

TEST_F(E2eMetrics, PrometheusScrapingEverySecondGetsTheCratesValuesAndLosesThemWhenItFallsSilent) {
    ASSERT_EQ(server.Start({"127.0.0.1", 0, false}), "");
    prometheus.emplace(server.Port(), directory.path().toStdString());
    ASSERT_TRUE(prometheus->Started());
    live.Load();
    live.PressStart();

    ASSERT_TRUE(PrometheusSays("zmk7_channel_voltage_volts{job=\"zmk7\",crate=\"0\",channel=\"1\"}", {"200"}))
        << last << "\n"
        << prometheus->Log();
    EXPECT_EQ(Shown(live.window.Find(Box::DispVoltage, 0)), " 200 V");
    EXPECT_TRUE(PrometheusSays("zmk7_channel_sense_volts{channel=\"1\"}", {"199.5"}, 5s)) << last;
    EXPECT_TRUE(PrometheusSays("zmk7_channel_current_amperes{channel=\"1\"}", {"1"}, 5s)) << last;
    EXPECT_TRUE(PrometheusSays("zmk7_channel_online", {"1", "0", "1"}, 5s)) << last;
    EXPECT_TRUE(PrometheusSays("zmk7_crate_lamp{lamp=\"remote\"}", {"1"}, 5s)) << last;
    EXPECT_TRUE(PrometheusSays("zmk7_crate_lamp{lamp=\"bypass\"}", {"0"}, 5s)) << last;
    EXPECT_TRUE(PrometheusFinds("zmk7_last_reply_age_seconds < 1")) << last;
    EXPECT_TRUE(PrometheusSays("up{job=\"zmk7\"}", {"1"}, 5s)) << last;

    // A fuse blown: the trip stands, and is counted once, as the alert rules read them.
    live.Control("channel 1 fuse");
    EXPECT_TRUE(PrometheusSays("zmk7_alarm_active{kind=\"trip\",crate=\"0\",channel=\"1\",fault=\"Fuse\"}", {"1"}, 10s))
        << last;
    EXPECT_TRUE(PrometheusSays("zmk7_alarms_raised_total{kind=\"trip\",priority=\"high\"}", {"1"}, 5s)) << last;
    EXPECT_TRUE(PrometheusSays("count(zmk7_alarm_active{crate=\"0\"})", {"1"}, 5s)) << last;

    // Start up: nothing polls. Two seconds on, the next scrape has no values, and Prometheus drops them.
    live.Click(live.window.StartToggle());
    ASSERT_FALSE(live.window.StartToggle()->isChecked());
    EXPECT_TRUE(PrometheusSays("zmk7_channel_voltage_volts", {}, 10s)) << last;
    EXPECT_TRUE(PrometheusFinds("zmk7_last_reply_age_seconds > 2")) << last;
    // The counters stay: the frames of the polls made are all there.
    EXPECT_TRUE(PrometheusFinds("zmk7_frames_sent_total{route=\"addressed\"} > 3")) << last;
}

}  // namespace
}  // namespace zmk7::e2e
