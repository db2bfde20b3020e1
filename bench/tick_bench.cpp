// SPDX-License-Identifier: GPL-3.0-or-later
// zmk7-bench-tick: the pure functions a poll tick runs, one by one and as one tick's worth, with the
// heap allocations each call makes ("allocs" per call, from a count of every operator new).

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "allocation_count.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/command_text.hpp"
#include "protocol/crate_status.hpp"
#include "protocol/frame.hpp"
#include "sim/line_codec.hpp"

namespace zmk7::bench {

namespace {

constexpr int kAddress = 0;
// READ of channel index 1 at 299.7 V output, 298.2 V sensed, 1.49 A, on and automatic.
constexpr std::string_view kReadPayload = "R12997 2982 0149 03";
constexpr std::string_view kStatePayload = "07";

// A reply as the crate sends it: the three leading characters, the payload, its checksum, CR.
std::string Reply(std::string_view payload) { return sim::Reply(kAddress, payload); }

class AllocationsPerCall {
public:
    explicit AllocationsPerCall(benchmark::State& state) : state_(state), before_(Allocations()) {}
    ~AllocationsPerCall() {
        state_.counters["allocs"] =
            benchmark::Counter(double(Allocations() - before_), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state_;
    std::uint64_t before_;
};

void StateTextOfAddress(benchmark::State& state) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(StateText(kAddress));
}
BENCHMARK(StateTextOfAddress);

void ReadTextOfChannel(benchmark::State& state) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(ReadText(kAddress, 1));
}
BENCHMARK(ReadTextOfChannel);

void FrameOfReadText(benchmark::State& state) {
    const std::string text = ReadText(kAddress, 1);
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(AddressedFrame(text));
}
BENCHMARK(FrameOfReadText);

void ReplyCheckOfRead(benchmark::State& state) {
    const std::string reply = Reply(kReadPayload);
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(ReplyPasses(reply));
}
BENCHMARK(ReplyCheckOfRead);

void UnwrapOfStateReply(benchmark::State& state) {
    const std::string reply = Reply(kStatePayload);
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(UnwrapReply(reply));
}
BENCHMARK(UnwrapOfStateReply);

void UnwrapOfReadReply(benchmark::State& state) {
    const std::string reply = Reply(kReadPayload);
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(UnwrapReply(reply));
}
BENCHMARK(UnwrapOfReadReply);

void DecodeOfState(benchmark::State& state) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeStatus(kStatePayload));
}
BENCHMARK(DecodeOfState);

void DecodeOfRead(benchmark::State& state) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeRead(kReadPayload));
}
BENCHMARK(DecodeOfRead);

void NumberTextOf(benchmark::State& state, double value) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(NumberText(value));
}
BENCHMARK_CAPTURE(NumberTextOf, volts_299_7, 299.7);
BENCHMARK_CAPTURE(NumberTextOf, amperes_0_07, 0.07);
BENCHMARK_CAPTURE(NumberTextOf, watts_446_553, 299.7 * 1.49);
BENCHMARK_CAPTURE(NumberTextOf, zero, 0.0);

void StatusTextOfChannel(benchmark::State& state) {
    AllocationsPerCall count(state);
    for (auto _ : state) benchmark::DoNotOptimize(ChannelStatusText(0x03));
}
BENCHMARK(StatusTextOfChannel);

// Everything one tick with Start down computes besides the line and the window: four command texts
// framed, four replies checked and cut, the status and three readings decoded, their 15 box texts.
void WholeTickPureWork(benchmark::State& state) {
    const std::string state_reply = Reply(kStatePayload);
    const std::string read_reply = Reply(kReadPayload);
    AllocationsPerCall count(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DecodeStatus(*UnwrapReply(state_reply)).channel_ready);
        benchmark::DoNotOptimize(AddressedFrame(StateText(kAddress)));
        for (int channel = 0; channel < 3; ++channel) {
            benchmark::DoNotOptimize(AddressedFrame(ReadText(kAddress, channel)));
            const ChannelReading values = DecodeRead(*UnwrapReply(read_reply));
            benchmark::DoNotOptimize(NumberText(*values.voltage) + " V");
            benchmark::DoNotOptimize(NumberText(*values.sense) + " V");
            benchmark::DoNotOptimize(NumberText(*values.current) + " A");
            benchmark::DoNotOptimize(NumberText(*values.power) + " W");
            benchmark::DoNotOptimize(ChannelStatusText(*values.status));
        }
    }
}
BENCHMARK(WholeTickPureWork);

}  // namespace

}  // namespace zmk7::bench

BENCHMARK_MAIN();
