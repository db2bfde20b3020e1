// SPDX-License-Identifier: GPL-3.0-or-later
#include "procedure/procedure.hpp"

#include "crate/values.hpp"

namespace zmk7::procedure {

namespace {

const char* QuantityWord(Quantity quantity) {
    switch (quantity) {
    case Quantity::Voltage: return "voltage";
    case Quantity::Sensed: return "sensed";
    case Quantity::Current: return "current";
    case Quantity::Power: return "power";
    }
    return "?";
}

const char* UnitOf(Quantity quantity) {
    switch (quantity) {
    case Quantity::Voltage:
    case Quantity::Sensed: return "V";
    case Quantity::Current: return "A";
    case Quantity::Power: return "W";
    }
    return "";
}

std::string ChannelText(const std::optional<Target>& target) {
    if (!target) return {};
    return " crate " + std::to_string(target->crate) + " channel " + std::to_string(target->channel + 1);
}

std::string SecondsText(std::chrono::milliseconds duration) {
    return PlainDecimal(static_cast<double>(duration.count()) / 1000.0) + " s";
}

}  // namespace

std::string ConditionText(const Condition& condition) {
    const std::string unit = UnitOf(condition.quantity);
    const std::string quantity = QuantityWord(condition.quantity);
    switch (condition.comparison) {
    case Comparison::Below: return quantity + " < " + PlainDecimal(condition.value) + " " + unit;
    case Comparison::Above: return quantity + " > " + PlainDecimal(condition.value) + " " + unit;
    case Comparison::Within:
        return quantity + " within " + PlainDecimal(condition.value) + " " + unit + " of " +
               PlainDecimal(condition.of) + " " + unit;
    }
    return quantity;
}

std::optional<double> ValueOf(const Condition& condition, const ChannelReading& reading) {
    switch (condition.quantity) {
    case Quantity::Voltage: return reading.voltage;
    case Quantity::Sensed: return reading.sense;
    case Quantity::Current: return reading.current;
    case Quantity::Power: return reading.power;
    }
    return std::nullopt;
}

bool Holds(const Condition& condition, const ChannelReading& reading) {
    const std::optional<double> value = ValueOf(condition, reading);
    if (!value) return false;
    switch (condition.comparison) {
    case Comparison::Below: return *value < condition.value;
    case Comparison::Above: return *value > condition.value;
    case Comparison::Within:
        return *value >= condition.of - condition.value && *value <= condition.of + condition.value;
    }
    return false;
}

const char* OnFailureWord(OnFailure on_failure) {
    switch (on_failure) {
    case OnFailure::Stop: return "stop";
    case OnFailure::RampDown: return "ramp_down";
    case OnFailure::Off: return "off";
    case OnFailure::AllOff: return "all_off";
    }
    return "?";
}

const char* StepWord(StepKind kind) {
    switch (kind) {
    case StepKind::Set: return "set";
    case StepKind::Ramp: return "ramp";
    case StepKind::On: return "on";
    case StepKind::Off: return "off";
    case StepKind::AllOff: return "all_off";
    case StepKind::WaitUntil: return "wait_until";
    case StepKind::Hold: return "hold";
    case StepKind::Check: return "check";
    case StepKind::Log: return "log";
    case StepKind::Confirm: return "confirm";
    case StepKind::Command: return "command";
    }
    return "?";
}

std::string StepText(const Step& step) {
    std::string text = StepWord(step.kind);
    text += ChannelText(step.target);
    switch (step.kind) {
    case StepKind::Set:
    case StepKind::Ramp:
        text += " to " + TenthsText(step.tenths) + " V";
        if (step.rate) text += " at " + PlainDecimal(*step.rate) + " V/s";
        break;
    case StepKind::WaitUntil:
        if (step.condition) text += ": " + ConditionText(*step.condition);
        text += ", time-out " + SecondsText(step.duration);
        break;
    case StepKind::Hold:
        text += " for " + SecondsText(step.duration);
        if (step.condition) text += " while " + ConditionText(*step.condition);
        break;
    case StepKind::Check:
        if (step.condition) text += ": " + ConditionText(*step.condition);
        break;
    case StepKind::Log:
    case StepKind::Confirm: text += ": " + step.text; break;
    case StepKind::Command:
        if (!step.command) break;
        text += std::string(" ") + OperationName(step.command->kind);
        if (step.command->tenths) text += " " + TenthsText(*step.command->tenths);
        if (step.command->high_tenths) text += " " + TenthsText(*step.command->high_tenths);
        if (step.command->tenths) text += " V";
        break;
    default: break;
    }
    return text;
}

std::string ParseError::Text() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

}  // namespace zmk7::procedure
