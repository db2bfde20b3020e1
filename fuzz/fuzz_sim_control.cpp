// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a line of the simulator's control input: a command or a reason, a crate it names on the
// line's address range, and a fault it accepts shapes a reply without going out of bounds.

#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_check.hpp"
#include "protocol/frame.hpp"
#include "sim/control.hpp"
#include "sim/reply_shape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view x = zmk7::fuzz::AsText(data, size);
    std::string error;
    const auto control = zmk7::sim::ParseControlLine(x, error);
    if (!control) {
        ZMK7_FUZZ_CHECK(!error.empty());
        return 0;
    }
    if (control->crate) {
        ZMK7_FUZZ_CHECK(*control->crate >= 0 && *control->crate <= 255);
        ZMK7_FUZZ_CHECK(!std::holds_alternative<std::monostate>(control->command));
    }
    const zmk7::sim::ControlCommand& command = control->command;
    if (const auto* fault = std::get_if<zmk7::sim::FaultCommand>(&command)) {
        zmk7::sim::ReplyShape shape;
        ZMK7_FUZZ_CHECK(zmk7::sim::ApplyFault(fault->text, shape, error));
        const std::string reply = zmk7::sim::ShapeReply(shape, 5, "04");
        using zmk7::sim::ReplyFault;
        switch (shape.fault) {
        case ReplyFault::None: ZMK7_FUZZ_CHECK(zmk7::UnwrapReply(reply) == std::optional<std::string>("04")); break;
        case ReplyFault::Silent: ZMK7_FUZZ_CHECK(reply.empty()); break;
        case ReplyFault::BadChecksum: ZMK7_FUZZ_CHECK(reply.size() == 7 && !zmk7::ReplyPasses(reply)); break;
        case ReplyFault::Short: ZMK7_FUZZ_CHECK(reply.size() <= 4 && !zmk7::ReplyPasses(reply)); break;
        case ReplyFault::GarbageOnly: ZMK7_FUZZ_CHECK(!reply.empty() && reply == shape.garbage); break;
        case ReplyFault::Garbage: ZMK7_FUZZ_CHECK(reply.size() == shape.garbage.size() + 7); break;
        case ReplyFault::Endless: ZMK7_FUZZ_CHECK(!zmk7::EndsReply(reply)); break;
        }
    }
    if (const auto* pieces = std::get_if<zmk7::sim::PiecesCommand>(&command)) {
        for (const auto& piece : pieces->pieces) ZMK7_FUZZ_CHECK(piece.after >= 1 && piece.after <= 1000);
    }
    return 0;
}
