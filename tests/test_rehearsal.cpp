// SPDX-License-Identifier: GPL-3.0-or-later
// Procedures rehearsed on the simulated crates in process, on the rehearsal's own clock.
#include <gtest/gtest.h>

#include "rehearsal/rehearsal.hpp"

namespace zmk7::rehearsal {
namespace {

using namespace std::chrono_literals;
using procedure::Step;
using procedure::StepKind;

Step ChannelStep(StepKind kind, int channel, int tenths = 0) {
    Step step;
    step.kind = kind;
    step.target = procedure::Target{0, channel};
    step.tenths = tenths;
    return step;
}

procedure::Procedure BringUp() {
    procedure::Procedure p;
    p.name = "bring-up channel 1";
    p.on_failure = procedure::OnFailure::Off;
    p.steps.push_back(ChannelStep(StepKind::Set, 0, 0));
    p.steps.push_back(ChannelStep(StepKind::On, 0));
    Step ramp = ChannelStep(StepKind::Ramp, 0, 3000);
    ramp.rate = 20.0;
    p.steps.push_back(ramp);
    Step wait = ChannelStep(StepKind::WaitUntil, 0);
    wait.condition = procedure::Condition{procedure::Quantity::Current, procedure::Comparison::Below, 2.0, 0.0};
    wait.duration = 60s;
    p.steps.push_back(wait);
    Step hold = ChannelStep(StepKind::Hold, 0);
    hold.condition = wait.condition;
    hold.duration = 60s;
    p.steps.push_back(hold);
    Step log;
    log.kind = StepKind::Log;
    log.text = "channel 1 is at 300 V";
    p.steps.push_back(log);
    return p;
}

TEST(Rehearsal, TheBringUpSucceedsOnTheModel) {
    CrateNames names;
    const Result result = Rehearse(BringUp(), Options{}, names, stdout);
    EXPECT_TRUE(result.succeeded) << result.why;
}

}  // namespace
}  // namespace zmk7::rehearsal
