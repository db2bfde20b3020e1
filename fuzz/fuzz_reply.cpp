// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a reply from the line, as a command text, and as the front of a reply the crate builds.

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "protocol/frame.hpp"

using zmk7::fuzz::SumDigit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view x = zmk7::fuzz::AsText(data, size);

    // As a reply: it passes exactly when it is long enough, ends in one terminator and its checksum matches.
    const bool terminated = !x.empty() && (x.back() == '\n' || x.back() == '\r');
    const bool passes = x.size() >= 5 && terminated && x[x.size() - 2] == SumDigit(x.substr(0, x.size() - 2));
    ZMK7_FUZZ_CHECK(zmk7::EndsReply(x) == terminated);
    ZMK7_FUZZ_CHECK(zmk7::ReplyPasses(x) == passes);
    const std::optional<std::string> payload = zmk7::UnwrapReply(x);
    ZMK7_FUZZ_CHECK(payload.has_value() == passes);
    if (payload) ZMK7_FUZZ_CHECK(*payload == x.substr(3, x.size() - 5));

    // As the lead and payload of a reply: with its checksum and either terminator it unwraps to the payload;
    // with CR LF, or a lower-case checksum digit, it fails.
    if (x.size() >= 3) {
        const char digit = SumDigit(x);
        for (char terminator : {'\r', '\n'}) {
            const std::string reply = std::string(x) + digit + terminator;
            const std::optional<std::string> unwrapped = zmk7::UnwrapReply(reply);
            ZMK7_FUZZ_CHECK(unwrapped.has_value() && *unwrapped == x.substr(3));
        }
        ZMK7_FUZZ_CHECK(!zmk7::ReplyPasses(std::string(x) + digit + "\r\n"));
        if (digit >= 'A') {
            const char lower = static_cast<char>(digit - 'A' + 'a');
            ZMK7_FUZZ_CHECK(!zmk7::ReplyPasses(std::string(x) + lower + '\r'));
        }
    }

    // As a command text: one upper-case checksum digit, then LF; broadcasts get LF alone.
    const char checksum = zmk7::FrameChecksum(x);
    ZMK7_FUZZ_CHECK(checksum == SumDigit(x));
    const std::string frame = zmk7::AddressedFrame(x);
    ZMK7_FUZZ_CHECK(frame.size() == x.size() + 2 && frame.compare(0, x.size(), x) == 0);
    ZMK7_FUZZ_CHECK(frame[x.size()] == checksum && frame.back() == '\n');
    const std::string broadcast = zmk7::BroadcastFrame(x);
    ZMK7_FUZZ_CHECK(broadcast.size() == x.size() + 1 && broadcast.compare(0, x.size(), x) == 0);
    ZMK7_FUZZ_CHECK(broadcast.back() == '\n');
    ZMK7_FUZZ_CHECK(zmk7::CommandTooLong(x) == (x.size() > 55));
    return 0;
}
