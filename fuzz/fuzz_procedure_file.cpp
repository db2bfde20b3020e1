// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a procedure file: either a procedure or an error with its place, never both, and every
// procedure read within the language's bounds (crates, channels, set-points, durations, texts).

#include <chrono>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "procedure/procedure.hpp"

namespace {

void CheckText(const std::string& text) {
    ZMK7_FUZZ_CHECK(!text.empty() && text.size() <= 1000);
    for (char c : text) ZMK7_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

void CheckStep(const zmk7::procedure::Step& step) {
    using zmk7::procedure::StepKind;
    ZMK7_FUZZ_CHECK(step.line >= 1 && step.column >= 1);
    if (step.target) {
        ZMK7_FUZZ_CHECK(step.target->crate >= 0 && step.target->crate <= 255);
        ZMK7_FUZZ_CHECK(step.target->channel >= 0 && step.target->channel <= 2);
    }
    const bool names_channel = step.kind != StepKind::AllOff && step.kind != StepKind::Log &&
                               step.kind != StepKind::Confirm && step.kind != StepKind::Hold;
    if (names_channel) ZMK7_FUZZ_CHECK(step.target.has_value());
    ZMK7_FUZZ_CHECK(step.tenths >= 0 && step.tenths <= 9999);
    if (step.rate) ZMK7_FUZZ_CHECK(*step.rate > 0.0);
    if (step.kind == StepKind::WaitUntil || step.kind == StepKind::Hold) {
        ZMK7_FUZZ_CHECK(step.duration.count() > 0 && step.duration <= std::chrono::hours(24));
    }
    if (step.kind == StepKind::WaitUntil || step.kind == StepKind::Check) ZMK7_FUZZ_CHECK(step.condition.has_value());
    if (step.condition) ZMK7_FUZZ_CHECK(step.target.has_value() && step.condition->value >= 0.0);
    if (step.kind == StepKind::Log || step.kind == StepKind::Confirm) CheckText(step.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zmk7::CrateNames names;
    const zmk7::procedure::Parsed parsed = zmk7::procedure::ParseProcedure(zmk7::fuzz::AsText(data, size), names);
    ZMK7_FUZZ_CHECK(parsed.procedure.has_value() != parsed.error.has_value());
    if (parsed.error) {
        ZMK7_FUZZ_CHECK(parsed.error->line >= 1 && parsed.error->column >= 1);
        ZMK7_FUZZ_CHECK(!parsed.error->message.empty());
        return 0;
    }
    const zmk7::procedure::Procedure& procedure = *parsed.procedure;
    CheckText(procedure.name);
    ZMK7_FUZZ_CHECK(procedure.crate >= 0 && procedure.crate <= 255);
    ZMK7_FUZZ_CHECK(!procedure.steps.empty() && procedure.steps.size() <= 10000);
    for (const zmk7::procedure::Step& step : procedure.steps) CheckStep(step);
    return 0;
}
