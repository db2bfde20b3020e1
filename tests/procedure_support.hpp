// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Steps written out in a test's tables: StepOf(StepKind::Ramp).At({0, 0}).To(3000).Rate(20).

#include <chrono>
#include <string>
#include <utility>

#include "procedure/procedure.hpp"

namespace zmk7::procedure {

// Builds a Step by chained calls: the constructor fixes the kind, each setter overwrites one field
// and returns the same object, and fields not set keep Step's defaults. Nothing checks that a
// field suits the kind.
class StepOf {
public:
    explicit StepOf(StepKind kind) { step_.kind = kind; }
    StepOf& At(Target target) {
        step_.target = target;
        return *this;
    }
    StepOf& To(int tenths) {
        step_.tenths = tenths;
        return *this;
    }
    StepOf& Rate(double volts_per_second) {
        step_.rate = volts_per_second;
        return *this;
    }
    StepOf& When(Condition condition) {
        step_.condition = condition;
        return *this;
    }
    // Whole coarser units convert implicitly: For(2s) stores 2000 ms.
    StepOf& For(std::chrono::milliseconds duration) {
        step_.duration = duration;
        return *this;
    }
    StepOf& Text(std::string text) {
        step_.text = std::move(text);
        return *this;
    }
    StepOf& Failing(OnFailure on_failure) {
        step_.on_failure = on_failure;
        return *this;
    }
    // Implicit, so a chain can stand where a Step is expected; returns a copy, which outlives the
    // temporary builder.
    operator Step() const { return step_; }

private:
    Step step_;
};

}  // namespace zmk7::procedure
