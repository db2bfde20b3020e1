// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as what the simulated crate receives: cut into lines at LF, each read as a frame and, when it
// is one, answered by the crate model. The crate's replies must pass the panel's own check.

#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "protocol/channel_readout.hpp"
#include "protocol/frame.hpp"
#include "sim/crate_model.hpp"
#include "sim/line_codec.hpp"

namespace {

using zmk7::sim::FrameKind;

void CheckParsed(std::string_view line, const zmk7::sim::ReceivedLine& parsed) {
    const bool broadcast = line == "*SDOWN*" || line == "*START*";
    const bool addressed = !broadcast && line.size() >= 4 && line[0] == '@' &&
                           zmk7::fuzz::HexDigitValue(line[1]) >= 0 && zmk7::fuzz::HexDigitValue(line[2]) >= 0 &&
                           line.back() == zmk7::fuzz::SumDigit(line.substr(0, line.size() - 1));
    ZMK7_FUZZ_CHECK((parsed.kind == FrameKind::Broadcast) == broadcast);
    ZMK7_FUZZ_CHECK((parsed.kind == FrameKind::Addressed) == addressed);
    if (broadcast) ZMK7_FUZZ_CHECK(parsed.body == line);
    if (addressed) {
        ZMK7_FUZZ_CHECK(parsed.address == zmk7::fuzz::HexDigitValue(line[1]) * 16 + zmk7::fuzz::HexDigitValue(line[2]));
        ZMK7_FUZZ_CHECK(parsed.body == line.substr(3, line.size() - 4));
    }
}

// "R", the channel digit, three four-digit fields each after a blank but the first, a blank, the status.
void CheckReadPayload(std::string_view payload, char channel) {
    ZMK7_FUZZ_CHECK(payload.size() == 19 && payload[0] == 'R' && payload[1] == channel);
    for (std::size_t i : {6u, 11u, 16u}) ZMK7_FUZZ_CHECK(payload[i] == ' ');
    for (std::size_t start : {2u, 7u, 12u})
        for (std::size_t i = start; i < start + 4; ++i) ZMK7_FUZZ_CHECK(zmk7::fuzz::IsDecimalDigit(payload[i]));
    ZMK7_FUZZ_CHECK(zmk7::fuzz::IsUpperHexDigit(payload[17]) && zmk7::fuzz::IsUpperHexDigit(payload[18]));
    const zmk7::ChannelReading values = zmk7::DecodeRead(payload);
    ZMK7_FUZZ_CHECK(values.voltage && values.sense && values.current && values.power && values.status);
    ZMK7_FUZZ_CHECK(*values.voltage >= 0 && *values.voltage <= 999.9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view x = zmk7::fuzz::AsText(data, size);
    const auto start = zmk7::sim::Clock::time_point{} + std::chrono::hours(1);
    zmk7::sim::CrateModel crate({}, start);
    auto now = start;

    while (!x.empty()) {
        const std::size_t lf = x.find('\n');
        const std::string_view line = x.substr(0, lf);
        x = lf == std::string_view::npos ? std::string_view() : x.substr(lf + 1);
        now += std::chrono::milliseconds(250);

        const zmk7::sim::ReceivedLine parsed = zmk7::sim::ParseLine(line);
        CheckParsed(line, parsed);
        if (parsed.kind == FrameKind::Broadcast) crate.Broadcast(parsed.body, now);
        if (parsed.kind != FrameKind::Addressed) continue;

        const std::string payload = crate.Answer(parsed.body, now);
        ZMK7_FUZZ_CHECK(zmk7::fuzz::IsPrintableAscii(payload));
        if (parsed.body.size() == 5 && parsed.body.substr(1) == "READ" && payload != "ER")
            CheckReadPayload(payload, parsed.body[0]);
        if (parsed.body == "STATE")
            ZMK7_FUZZ_CHECK(zmk7::fuzz::HexPrefixValue(payload) == static_cast<int>(crate.StatusByte()));

        const std::string body = zmk7::sim::ReplyBody(parsed.address, payload);
        for (zmk7::sim::Terminator terminator : {zmk7::sim::Terminator::CR, zmk7::sim::Terminator::LF}) {
            const auto unwrapped = zmk7::UnwrapReply(body + std::string(zmk7::sim::TerminatorText(terminator)));
            ZMK7_FUZZ_CHECK(unwrapped.has_value() && *unwrapped == payload);
        }
    }

    // The escapes of the control input and the trace read back to the bytes they stand for.
    const std::string_view all = zmk7::fuzz::AsText(data, size);
    const std::string visible = zmk7::sim::Visible(all);
    ZMK7_FUZZ_CHECK(zmk7::fuzz::IsPrintableAscii(visible));
    const auto back = zmk7::sim::Unescape(visible);
    ZMK7_FUZZ_CHECK(back.has_value() && *back == all);
    return 0;
}
