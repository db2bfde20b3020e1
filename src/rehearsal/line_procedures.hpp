// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The line as a procedure's run sees it.

#include "line/line.hpp"
#include "procedure/procedure_run.hpp"

namespace zmk7 {

class LineProcedures final : public procedure::ProcedureLine {
public:
    explicit LineProcedures(Line& line) : line_(line) {}

    bool Submit(Command command) override { return line_.Submit(std::move(command)); }
    const CrateState* State(int crate) const override { return line_.State(crate); }
    ramp::ChannelPolicy Policy(int crate, int channel) const override {
        return line_.Guards().Policy({crate, channel});
    }
    bool RampingUp(int crate, int channel) const override {
        const ramp::Ramp* ramp = line_.Guards().RampOf({crate, channel});
        return ramp != nullptr && ramp->target > ramp->at;
    }
    void StopRamp(int crate, int channel, const std::string& why) override { line_.StopRamp(crate, channel, why); }
    void Withdraw(const std::string& reason) override { line_.Withdraw(CommandSource::Procedure, reason); }

private:
    Line& line_;
};

}  // namespace zmk7
