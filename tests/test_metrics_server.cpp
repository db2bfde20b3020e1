// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics' HTTP server: its address option, its answers to every path and method, the address it
// listens on, and the hostile clients (slowloris, a thousand idle connections, a 1 MB request line),
// while a thread standing for the panel's reports events on: it is never held up, and memory stays bounded.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "metrics/crate_metrics.hpp"
#include "metrics/metrics_server.hpp"

namespace zmk7 {
namespace {

using namespace std::chrono_literals;
using test::ConnectTo;
using test::Get;
using test::HttpAnswer;

// --- the option ---

struct AddressCase {
    const char* text;
    const char* bound;  // as Text() gives it; nullptr: refused
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, AreReadOrRefused) {
    const std::optional<ListenAddress> address = ParseListenAddress(GetParam().text);
    if (GetParam().bound == nullptr) {
        EXPECT_FALSE(address) << address->Text();
    } else {
        ASSERT_TRUE(address);
        EXPECT_EQ(address->Text(), GetParam().bound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MetricsOption, Addresses,
    ::testing::Values(AddressCase{"9464", "127.0.0.1:9464"}, AddressCase{"1", "127.0.0.1:1"},
                      AddressCase{"65535", "127.0.0.1:65535"}, AddressCase{"0.0.0.0:9464", "0.0.0.0:9464"},
                      AddressCase{"192.168.1.20:80", "192.168.1.20:80"},
                      AddressCase{"localhost:9100", "127.0.0.1:9100"}, AddressCase{"[::1]:9464", "[::1]:9464"},
                      AddressCase{"[::]:9464", "[::]:9464"}, AddressCase{"", nullptr}, AddressCase{"0", nullptr},
                      AddressCase{"65536", nullptr}, AddressCase{"-1", nullptr}, AddressCase{"94a64", nullptr},
                      AddressCase{" 9464", nullptr}, AddressCase{"127.0.0.1:", nullptr}, AddressCase{":9464", nullptr},
                      AddressCase{"127.0.0.1", nullptr}, AddressCase{"300.0.0.1:9464", nullptr},
                      AddressCase{"example.org:9464", nullptr}, AddressCase{"::1:9464", nullptr},
                      AddressCase{"[::1]", nullptr}, AddressCase{"[::1]9464", nullptr},
                      AddressCase{"[zz]:9464", nullptr}, AddressCase{"1.2.3.4:9464:1", nullptr}),
    [](const auto& row) {
        std::string name = std::to_string(row.index) + "_";
        for (const char c : std::string(row.param.text)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// --- the server ---

// Resident memory of this process, in bytes.
std::size_t ResidentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 65536; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// Stands for the panel's thread: reports a readout to the metrics every millisecond, as the logic would,
// timing each Report. The server's thread takes the same lock to copy the snapshot.
class LogicThread {
public:
    explicit LogicThread(CrateMetrics& metrics)
        : thread_([this, &metrics] {
              int i = 0;
              while (!stop_) {
                  const auto before = std::chrono::steady_clock::now();
                  metrics.Report(Event{before, WallClock::now(), event::ReplyTaken{"#0005?\r", 0}});
                  const int channel = i++ % kChannels;
                  CrateState state;
                  state.status = CrateStatusOf(0x07);
                  state.channels[channel].reading = ChannelReading{199.8, 199.2, 1.5, 299.7, ChannelStatusOf(0x43)};
                  state.last_reply = before;
                  metrics.Report(
                      Event{before, WallClock::now(), event::CrateSnapshot{CrateUpdate::Reading, channel, state}});
                  const auto took = std::chrono::steady_clock::now() - before;
                  if (took > worst_.load()) worst_ = took;
                  ++ticks_;
                  std::this_thread::sleep_for(1ms);
              }
          }) {}
    ~LogicThread() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t Ticks() const { return ticks_; }
    // Ticks in `span` from now.
    std::uint64_t TicksIn(std::chrono::milliseconds span) const {
        const std::uint64_t from = ticks_;
        std::this_thread::sleep_for(span);
        return ticks_ - from;
    }
    std::chrono::steady_clock::duration Worst() const { return worst_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::chrono::steady_clock::duration> worst_{std::chrono::steady_clock::duration::zero()};
    std::thread thread_;
};

MetricsLimits TestLimits() {
    MetricsLimits limits;
    limits.idle_seconds = 1;  // the program's is 5: the tests wait for it
    limits.backlog = 1024;    // a thousand connections made at once all reach the server, none waits to connect
    return limits;
}

class MetricsServerTest : public ::testing::Test {
protected:
    MetricsServerTest() {
        // A thousand connections and the test's own descriptors.
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
            files.rlim_cur = 4096;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    void Start(MetricsLimits limits = TestLimits(), ListenAddress address = {"127.0.0.1", 0, false}) {
        server.emplace([this] { return MetricsServer::Response{kExpositionContentType, Render()}; }, limits);
        ASSERT_EQ(server->Start(address), "");
        port = server->Port();
        ASSERT_GT(port, 0);
    }
    std::string Render() {
        ++renders;
        return metrics.Exposition(Clock::now());
    }
    // A scrape as Prometheus makes it, from 127.0.0.1, within `limit`.
    bool Scrapes(std::chrono::milliseconds limit = 2s) {
        const std::optional<HttpAnswer> answer = Get(port, "/metrics", "127.0.0.1", limit);
        return answer && answer->status == 200 && answer->body.find("zmk7_frames_sent_total") != std::string::npos;
    }

    CrateMetrics metrics;
    std::atomic<int> renders{0};
    std::optional<MetricsServer> server;
    int port = 0;
};

struct RequestCase {
    const char* name;
    const char* request;
    int status;
    const char* content_type;
    const char* allow;  // nullptr: no Allow header
    bool metrics;       // the body is the exposition
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class Requests : public MetricsServerTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, AreAnsweredByPathAndMethod) {
    Start();
    const RequestCase& c = GetParam();
    const std::optional<HttpAnswer> answer = test::Exchange(port, c.request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->Header("content-type"), c.content_type);
    EXPECT_EQ(answer->Header("allow"), c.allow != nullptr ? c.allow : "none");
    EXPECT_EQ(answer->body.starts_with("# HELP zmk7_last_reply_age_seconds "), c.metrics) << answer->body;
    EXPECT_EQ(renders.load(), c.metrics ? 1 : 0);
}

constexpr const char* kExposition = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlain = "text/plain; charset=utf-8";
INSTANTIATE_TEST_SUITE_P(
    MetricsServer, Requests,
    ::testing::Values(
        RequestCase{"Metrics", "GET /metrics HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 200, kExposition,
                    nullptr, true},
        RequestCase{"MetricsHttp10", "GET /metrics HTTP/1.0\r\n\r\n", 200, kExposition, nullptr, true},
        RequestCase{"MetricsWithAQuery", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", 200, kExposition, nullptr, true},
        RequestCase{"Root", "GET / HTTP/1.0\r\n\r\n", 404, kPlain, nullptr, false},
        RequestCase{"AnotherPath", "GET /metrics/x HTTP/1.0\r\n\r\n", 404, kPlain, nullptr, false},
        RequestCase{"CaseMatters", "GET /Metrics HTTP/1.0\r\n\r\n", 404, kPlain, nullptr, false},
        RequestCase{"Post", "POST /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", 405, kPlain, "GET, HEAD", false},
        RequestCase{"Put", "PUT /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405, kPlain, "GET, HEAD", false},
        RequestCase{"DeleteElsewhere", "DELETE /x HTTP/1.0\r\n\r\n", 405, kPlain, "GET, HEAD", false},
        RequestCase{"Options", "OPTIONS * HTTP/1.0\r\n\r\n", 405, kPlain, "GET, HEAD", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MetricsServerTest, HeadGivesTheHeadersOfGetWithoutTheBody) {
    Start();
    const std::optional<HttpAnswer> get = Get(port, "/metrics");
    const std::optional<HttpAnswer> head = test::Exchange(port, "HEAD /metrics HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(get && head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->Header("content-type"), kExposition);
    EXPECT_EQ(head->Header("content-length"), std::to_string(get->body.size()));
    EXPECT_EQ(head->body, "");
}

// A scraper keeps its connection for the next scrape; a refused method's connection is closed.
TEST_F(MetricsServerTest, ScrapesShareAConnectionAndARefusedMethodClosesIt) {
    Start();
    const int fd = ConnectTo("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string post = "POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab";
    for (int scrape = 1; scrape <= 2; ++scrape) {
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
        const auto [raw, closed] = test::ReadToClose(fd, 300ms);
        EXPECT_FALSE(closed) << "scrape " << scrape;
        EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw.substr(0, 100);
    }
    EXPECT_EQ(renders.load(), 2);
    ASSERT_EQ(::send(fd, post.data(), post.size(), MSG_NOSIGNAL), ssize_t(post.size()));
    const auto [raw, closed] = test::ReadToClose(fd, 2s);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 405 ")) << raw.substr(0, 100);
    ::close(fd);
}

// Without a host the server is this machine's alone: 127.0.0.2, another loopback address, is refused;
// 0.0.0.0 takes it.
TEST_F(MetricsServerTest, TheDefaultAddressIsLoopbackOnlyAndAnyAddressMustBeAsked) {
    // The option's host without one, on a free port.
    Start(TestLimits(), {ParseListenAddress("9464")->host, 0, false});
    EXPECT_EQ(ConnectTo("127.0.0.2", port), -1);
    EXPECT_TRUE(Scrapes());
    Start(TestLimits(), {"0.0.0.0", 0, false});
    const int fd = ConnectTo("127.0.0.2", port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST_F(MetricsServerTest, APortTakenOrAnAddressNotOfThisMachineIsSaidAndNothingServes) {
    Start();
    MetricsServer second([] { return MetricsServer::Response{}; });
    EXPECT_EQ(second.Start({"127.0.0.1", port, false}),
              "cannot serve metrics on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    EXPECT_FALSE(second.Serving());
    // TEST-NET-1: no machine here has it; binding sends nothing.
    EXPECT_EQ(second.Start({"192.0.2.1", 9464, false}),
              "cannot serve metrics on 192.0.2.1:9464: Cannot assign requested address");
    EXPECT_TRUE(Scrapes());
}

TEST_F(MetricsServerTest, StoppingReleasesThePortAndEveryDescriptor) {
    const int before = OpenDescriptors();
    Start();
    ASSERT_TRUE(Scrapes());
    const int taken = port;
    server.reset();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ConnectTo("127.0.0.1", taken), -1);
    MetricsServer again([] { return MetricsServer::Response{kPlain, "x"}; }, TestLimits());
    EXPECT_EQ(again.Start({"127.0.0.1", taken, false}), "");
}

// --- hostile clients ---

// A connection opened without waiting for it to be accepted: the test makes a thousand of them quickly.
int OpenWithoutWaiting(const char* from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How many of `fds` the server has closed within `limit`.
std::size_t ClosedWithin(const std::vector<int>& fds, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::vector<bool> closed(fds.size(), false);
    std::size_t count = 0;
    for (;;) {
        std::vector<pollfd> open;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (closed[i]) continue;
            open.push_back({fds[i], POLLIN, 0});
            which.push_back(i);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (open.empty() || left.count() <= 0) return count;
        if (::poll(open.data(), open.size(), int(left.count())) <= 0) continue;
        for (std::size_t j = 0; j < open.size(); ++j) {
            char c;
            if (open[j].revents != 0 && ::recv(open[j].fd, &c, 1, MSG_DONTWAIT) <= 0 && errno != EAGAIN) {
                closed[which[j]] = true;
                ++count;
            }
        }
    }
}

// Whether the server has closed `fd` (it reads end of file, or is reset), waiting up to `limit`.
bool ClosedByServer(int fd, std::chrono::milliseconds limit) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, int(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

struct Plain {
    // Timing and memory are the plain build's figures; under the sanitizers behaviour only is checked.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kMeasures = false;
#else
    static constexpr bool kMeasures = true;
#endif
};

void ExpectTheLogicKeptTicking(const LogicThread& logic, std::uint64_t reference, std::uint64_t during) {
    if (!Plain::kMeasures) return;
    // Against the same thread's own pace a moment before: a thread held up by the server would fall far behind.
    EXPECT_GE(double(during), 0.5 * double(reference)) << "ticks during: " << during << ", before: " << reference;
    EXPECT_LT(logic.Worst(), 100ms) << "the slowest Report took "
                                    << std::chrono::duration<double, std::milli>(logic.Worst()).count() << " ms";
}

// A thousand connections from one address that send nothing: the server holds at most its per-client
// share, a scrape from elsewhere is served at once, and the ones held are closed when idle too long.
TEST_F(MetricsServerTest, AThousandIdleConnectionsNeitherStallNorGrowMemoryNorLockAScraperOut) {
    Start();
    LogicThread logic(metrics);
    const std::uint64_t reference = logic.TicksIn(300ms);
    const std::size_t resident = ResidentBytes();
    std::vector<int> idle;
    const auto opening = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        if (const int fd = OpenWithoutWaiting("127.0.0.2", port); fd >= 0) idle.push_back(fd);
    ASSERT_EQ(idle.size(), 1000u);
    const std::uint64_t during = logic.TicksIn(300ms);
    EXPECT_TRUE(Scrapes(1s));
    const std::size_t grown = ResidentBytes() - std::min(resident, ResidentBytes());
    ExpectTheLogicKeptTicking(logic, reference, during);
    if (Plain::kMeasures) {
        EXPECT_LT(grown, 4u << 20) << "resident memory grew by " << grown << " bytes";
    }
    // Those beyond the per-client limit are closed at once, the rest once idle for a second.
    const std::size_t at_once = ClosedWithin(idle, 500ms);
    EXPECT_GE(at_once, 1000u - TestLimits().per_client);
    EXPECT_EQ(ClosedWithin(idle, 3s), 1000u);
    EXPECT_LT(std::chrono::steady_clock::now() - opening, 6s);
    for (const int fd : idle) ::close(fd);
}

// The same from many addresses at once, each holding 12 kB of a header it never ends: the connection limit
// in all holds, and memory with it (a thousand such, all taken in, would hold 12 MB).
TEST_F(MetricsServerTest, AThousandConnectionsFromManyAddressesHoldingHalfAHeaderAreHeldToTheLimit) {
    Start();
    LogicThread logic(metrics);
    const std::uint64_t reference = logic.TicksIn(300ms);
    const std::size_t resident = ResidentBytes();
    std::vector<int> idle;
    const std::string half = "GET /metrics HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(12 * 1024, 'a');
    for (int i = 0; i < 1000; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 250);
        if (const int fd = OpenWithoutWaiting(from.c_str(), port); fd >= 0) idle.push_back(fd);
    }
    ASSERT_EQ(idle.size(), 1000u);
    for (const int fd : idle) {
        pollfd connected{fd, POLLOUT, 0};
        if (::poll(&connected, 1, 1000) == 1) ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    const std::uint64_t during = logic.TicksIn(300ms);
    const std::size_t grown = ResidentBytes() - std::min(resident, ResidentBytes());
    ExpectTheLogicKeptTicking(logic, reference, during);
    if (Plain::kMeasures) {
        EXPECT_LT(grown, 4u << 20) << "resident memory grew by " << grown << " bytes";
    }
    EXPECT_LE(server->Connections(), TestLimits().connections);
    EXPECT_GE(server->Connections(), TestLimits().connections / 2) << "the test did not fill the server";
    // Each slot frees only when its connection's idle timeout is up; stopping ends them all at once.
    const auto stopping = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    for (const int fd : idle) ::close(fd);
}

// Slowloris: clients that send their headers a few bytes at a time and never end them. They hold no
// more than their share; one that falls silent is closed after the idle timeout; a scrape still goes through.
TEST_F(MetricsServerTest, SlowClientsHoldOnlyTheirShareAndAreClosedWhenSilent) {
    Start();
    LogicThread logic(metrics);
    const std::uint64_t reference = logic.TicksIn(300ms);
    std::vector<int> slow;
    for (unsigned i = 0; i < TestLimits().per_client + 4; ++i) {
        const int fd = ConnectTo("127.0.0.1", port, "127.0.0.3");
        ASSERT_GE(fd, 0);
        ASSERT_GT(::send(fd, "GET /metrics HTTP/1.1\r\nHost: a\r\n", 33, MSG_NOSIGNAL), 0);
        slow.push_back(fd);
    }
    // A header byte each 200 ms, for a second and a half: longer than the idle timeout, never idle.
    std::uint64_t during = 0;
    for (int round = 0; round < 8; ++round) {
        for (const int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL);
        const auto from = logic.Ticks();
        std::this_thread::sleep_for(200ms);
        during += logic.Ticks() - from;
    }
    EXPECT_TRUE(Scrapes(1s));
    std::size_t alive = 0;
    for (const int fd : slow) alive += ClosedByServer(fd, 0ms) ? 0 : 1;
    EXPECT_EQ(alive, TestLimits().per_client) << "slow connections still open";
    ExpectTheLogicKeptTicking(logic, reference * 1600 / 300, during);
    // Silent now: each is closed within the idle timeout and a little.
    for (const int fd : slow) EXPECT_TRUE(ClosedByServer(fd, 3s));
    for (const int fd : slow) ::close(fd);
}

// Sends one byte to each of `fds` every `period` for `span` or until all are closed, and says when the server closed
// each, counted from the start; nothing for those still open at the end.
std::vector<std::optional<std::chrono::milliseconds>> TrickleFor(const std::vector<int>& fds,
                                                                 std::chrono::milliseconds period,
                                                                 std::chrono::milliseconds span) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::optional<std::chrono::milliseconds>> closed(fds.size());
    auto next_byte = start;
    while (std::chrono::steady_clock::now() - start < span &&
           std::any_of(closed.begin(), closed.end(), [](const auto& when) { return !when; })) {
        if (std::chrono::steady_clock::now() >= next_byte) {
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (!closed[i]) ::send(fds[i], "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            next_byte += period;
        }
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (!closed[i] && ClosedByServer(fds[i], 0ms))
                closed[i] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(50ms);
    }
    return closed;
}

// Scrapes from 127.0.0.1 until one is served or `limit` is up; how long it took, nothing if none was served.
std::optional<std::chrono::milliseconds> FirstScrapeWithin(int port, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        const std::optional<HttpAnswer> answer = Get(port, "/metrics", "127.0.0.1", 1s);
        if (answer && answer->status == 200)
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

struct TrickleCase {
    const char* name;
    const char* host;  // the server's
    int addresses;     // the tricklers come from 127.0.0.1, or from 127.0.0.2 on, this many
};
void PrintTo(const TrickleCase& c, std::ostream* os) { *os << c.name; }

class Tricklers : public MetricsServerTest, public ::testing::WithParamInterface<TrickleCase> {};

// Clients that fill every slot they may hold and send a header byte every 3 s: never idle long enough for the
// idle timeout, yet each is closed a few seconds after it connected, a scraper waiting for a slot gets
// /metrics within 5 s, and the panel's thread ticks on.
TEST_P(Tricklers, AreClosedAtTheirRequestsDeadlineAndAScraperGetsIn) {
    const TrickleCase& c = GetParam();
    MetricsLimits limits;  // the program's own
    Start(limits, {c.host, 0, false});
    LogicThread logic(metrics);
    const std::uint64_t reference = logic.TicksIn(300ms);
    std::vector<int> trickling;
    for (int a = 0; a < c.addresses; ++a) {
        const std::string from = c.addresses == 1 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + a);
        for (unsigned i = 0; i < limits.per_client; ++i) {
            const int fd = ConnectTo("127.0.0.1", port, from.c_str());
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::send(fd, "G", 1, MSG_NOSIGNAL), 1);
            trickling.push_back(fd);
        }
    }
    const auto all_in = std::chrono::steady_clock::now() + 2s;
    while (server->Connections() < trickling.size() && std::chrono::steady_clock::now() < all_in)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(server->Connections(), trickling.size()) << "the tricklers did not fill the server";
    EXPECT_FALSE(Scrapes(1s)) << "a slot was free";

    const auto ticks_from = logic.Ticks();
    const auto trickle_start = std::chrono::steady_clock::now();
    std::optional<std::chrono::milliseconds> scraped;
    std::thread scraper([&] { scraped = FirstScrapeWithin(port, 7s); });
    const auto closed = TrickleFor(trickling, 3s, 8s);
    scraper.join();
    const auto span =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - trickle_start);
    const std::uint64_t during = logic.Ticks() - ticks_from;

    ASSERT_TRUE(scraped) << "no scrape served in 7 s";
    EXPECT_LT(*scraped, 5s) << "the first scrape was served after " << scraped->count() << " ms";
    std::size_t still_open = 0;
    for (const auto& when : closed) still_open += when ? 0 : 1;
    EXPECT_EQ(still_open, 0u) << "of " << trickling.size() << " trickling for 8 s";
    ExpectTheLogicKeptTicking(logic, reference * std::uint64_t(span.count()) / 300, during);
    for (const int fd : trickling) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(MetricsServer, Tricklers,
                         ::testing::Values(TrickleCase{"EightFromTheScrapersAddress", "127.0.0.1", 1},
                                           TrickleCase{"SixtyFourFromEightAddresses", "0.0.0.0", 8}),
                         [](const auto& row) { return std::string(row.param.name); });

// A kept connection has as long for its next request as a new one has for its first: one that trickles
// after a scrape is closed too.
TEST_F(MetricsServerTest, AKeptConnectionThatTricklesItsNextRequestIsClosed) {
    Start(MetricsLimits{});
    const int fd = ConnectTo("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
    const auto [raw, closed] = test::ReadToClose(fd, 300ms);
    ASSERT_FALSE(closed);
    ASSERT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw.substr(0, 100);
    const auto when = TrickleFor({fd}, 1s, 8s);
    EXPECT_TRUE(when[0]) << "still open after trickling for 8 s";
    ::close(fd);
}

// A request line of a megabyte: refused once it outgrows the connection's memory, without reading the
// rest; nothing grows, and the next scrape is served.
TEST_F(MetricsServerTest, AMegabyteRequestLineIsRefusedWithoutGrowingMemory) {
    Start();
    LogicThread logic(metrics);
    const std::uint64_t reference = logic.TicksIn(300ms);
    const std::string line = "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::size_t resident = ResidentBytes();
    const int fd = ConnectTo("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const auto began = std::chrono::steady_clock::now();
    const std::uint64_t ticks_before = logic.Ticks();
    std::size_t sent = 0;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    while (sent < line.size() && std::chrono::steady_clock::now() - began < 5s) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (errno == EAGAIN) {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, 50);
        } else {
            break;  // the server closed it
        }
    }
    const auto [raw, closed] = test::ReadToClose(fd, 3s);
    ::close(fd);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(closed);
    EXPECT_LT(took, 5s);
    // "414 URI Too Long", unless the close came first; never a page.
    if (const std::optional<HttpAnswer> answer = test::ParseAnswer(raw)) {
        EXPECT_EQ(answer->status, 414) << raw.substr(0, 200);
    }
    EXPECT_EQ(renders.load(), 0);
    // The same span as the reference's, from the first byte sent.
    std::this_thread::sleep_until(began + 300ms);
    const std::uint64_t during = logic.Ticks() - ticks_before;
    ExpectTheLogicKeptTicking(logic, reference, during);
    const std::size_t grown = ResidentBytes() - std::min(resident, ResidentBytes());
    if (Plain::kMeasures) {
        EXPECT_LT(grown, 4u << 20) << "resident memory grew by " << grown << " bytes";
    }
    EXPECT_TRUE(Scrapes());
}

}  // namespace
}  // namespace zmk7
