// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A crate on the fake line for the command and poll tests: it answers every addressed frame after a
// short delay with the payload the test chose for its command, and lets a test act while the panel
// waits for a given reply.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "interfaces/view.hpp"
#include "line/exchange.hpp"
#include "sim/line_codec.hpp"

namespace zmk7::test {

// A reply the panel accepts: three leading characters, the payload, the checksum digit, CR.
inline std::string ReplyFor(const std::string& payload) { return sim::Reply(0, payload); }

class CrateRig {
public:
    static constexpr auto kReplyDelay = std::chrono::milliseconds(40);

    CrateRig() {
        port.open = true;
        port.on_frame = [this](const std::string& frame) { Answer(frame); };
    }

    // The payload the crate answers a command text with; commands not listed get an empty payload.
    // std::nullopt makes the crate stay silent.
    std::map<std::string, std::optional<std::string>> payloads;
    // Run by the event pump while the panel waits for the reply to a command text, before the reply
    // arrives: a test's clicks and edits happen here.
    std::function<void(const std::string& text)> while_waiting_for;

    // Frames on the line, without LF.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const auto& frame : port.frames) lines.push_back(frame.substr(0, frame.size() - 1));
        return lines;
    }

    FakeToolkit toolkit;
    FakePort port{toolkit};
    Link link{port, toolkit, toolkit, toolkit};

private:
    void Answer(const std::string& frame) {
        const std::string line = frame.substr(0, frame.size() - 1);
        if (line.empty() || line.front() != '@') return;  // broadcasts get no reply
        const std::string text = line.substr(0, line.size() - 1);
        if (while_waiting_for) {
            toolkit.AfterWindow(kReplyDelay / 4, [this, text] { while_waiting_for(text); });
        }
        std::optional<std::string> payload = std::string();
        if (auto it = payloads.find(text); it != payloads.end()) payload = it->second;
        // The reply leads with the crate's own address, which a watched exchange checks.
        const int address = sim::ParseLine(line).address;
        if (payload) port.Deliver(sim::Reply(address < 0 ? 0 : address, *payload), kReplyDelay);
    }
};

}  // namespace zmk7::test
