// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Simulated crates on one line, a pseudo-terminal, on their own thread. It keeps the time of a 4800-baud
// line: every character takes 10 bits in each direction, and a reply starts a turnaround after its frame.
// Each crate answers the frames of its own address; their replies share the one wire, one after another.
//
//   zmk7::sim::Simulator crate({.address = 0, .link_path = "/tmp/zmk7-crate"});
//   crate.Start();                       // the line is open when Start returns
//   open(crate.DevicePath().c_str(), O_RDWR | O_NOCTTY);
//   crate.Control("fault silent");       // the control input's words, see control.hpp
//   crate.Stop();                        // also done by the destructor
//
//   zmk7::sim::Simulator line({.addresses = {0, 1, 5}});
//   line.Control("crate 5 fault silent");  // crate 5 alone; crates 0 and 1 answer on

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/control.hpp"
#include "sim/crate_model.hpp"
#include "sim/pseudo_terminal.hpp"
#include "sim/reply_shape.hpp"

namespace zmk7::sim {

// 10 bits (start, 8 data, stop) at 4800 baud.
inline constexpr std::chrono::nanoseconds kCharacterTime{10'000'000'000LL / 4800};

struct SimulatorOptions {
    int address = 0;             // the one crate of the line, while `addresses` is empty
    std::vector<int> addresses;  // the crates of the line, 0 to 255 each, none twice; the first is the default
    std::string link_path;       // a symlink to the device while the line is up; none when empty
    std::string record_path;     // one line appended per frame received; none when empty
    // One line appended per reply sent: the monotonic time its last character went to the line, then the
    // reply; none when empty. Lets a reader of the line time what it adds after a reply's end.
    std::string reply_record_path;
    std::chrono::nanoseconds character_time = kCharacterTime;
    std::chrono::milliseconds turnaround{5};
    ReplyShape shape;
    CrateSettings crate;
    // Called with the device path each time the line opens (in Start, then on the simulator's thread).
    std::function<void(const std::string& device)> on_line_open;
};

struct ReceivedFrame {
    Clock::time_point time;  // when its last character was in, by the line's clock
    std::string bytes;       // as received, LF included
};

enum class ControlOutcome { Applied, Quit, Refused };

// Without an address, readers read the first crate of the line and setters set every crate, as a
// control without "crate N" does.
class Simulator {
public:
    // Throws std::invalid_argument for an address outside 0 to 255 or given twice.
    explicit Simulator(SimulatorOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Opens the line (and the link and record) and starts the thread; throws on failure.
    void Start();
    void Stop();

    // Empty while the line is dropped.
    std::string DevicePath() const;
    const std::string& LinkPath() const { return options_.link_path; }
    // 1 after Start, one more each time a dropped line comes back.
    std::uint64_t LineOpenings() const;
    bool WaitForLineOpenings(std::uint64_t count, std::chrono::milliseconds timeout) const;

    // The crates' addresses, in the order given.
    const std::vector<int>& Addresses() const { return addresses_; }
    bool HasCrate(int address) const;

    // A control line, "crate N" before it or not; one naming a crate not on the line is refused.
    ControlOutcome Control(std::string_view line, std::string* error = nullptr);
    void Apply(const ControlCommand& command);
    // Throws std::out_of_range for a crate not on the line, as every accessor with an address does.
    void Apply(const ControlCommand& command, int address);
    ReplyShape Shape() const;
    ReplyShape Shape(int address) const;
    void SetShape(const ReplyShape& shape);
    void SetShape(int address, const ReplyShape& shape);
    void SetTurnaround(std::chrono::milliseconds turnaround);
    void SetTurnaround(int address, std::chrono::milliseconds turnaround);
    // The line goes away now (the panel's end hangs up) and a new pair opens after `down_for`.
    void DropLine(std::chrono::milliseconds down_for);

    // The most recent frames received (up to 10000), oldest first.
    std::vector<ReceivedFrame> Received() const;
    // Every frame since Start, cleared or not.
    std::size_t ReceivedCount() const;
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearReceived();

    CrateState Crate() const;
    CrateState Crate(int address) const;
    unsigned StatusByte() const;
    unsigned StatusByte(int address) const;
    ChannelReading Reading(int channel) const;
    ChannelReading Reading(int address, int channel) const;
    // Changes the crate from outside the line, from this moment on.
    void ChangeCrate(const std::function<void(CrateState&)>& change);
    void ChangeCrate(int address, const std::function<void(CrateState&)>& change);

private:
    struct CrateOnLine {
        int address;
        CrateModel model;
        ReplyShape shape;
        std::chrono::milliseconds turnaround;
    };
    struct Timed {
        Clock::time_point due;
        char byte;
        bool ends_reply = false;
    };

    void Loop();
    void OpenLine();
    void DropNow(Clock::time_point now, std::chrono::milliseconds down_for);
    void ReadInput();
    void DeliverInput(Clock::time_point now);
    void HandleLine(const std::string& bytes, Clock::time_point done);
    void SendOutput(Clock::time_point now);
    void Schedule(const std::string& bytes, Clock::time_point start, const std::vector<Piece>& pieces);
    void Record(const std::string& bytes, Clock::time_point done);
    void RecordReplyEnd(Clock::time_point written);
    void Wake();
    // With mutex_ held.
    CrateOnLine& On(int address) const;
    CrateOnLine* Find(int address) const;
    void ApplyTo(const ControlCommand& command, CrateOnLine& crate);
    void StopStreamUnlessEndless();

    SimulatorOptions options_;
    std::vector<int> addresses_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<CrateOnLine> crates_;
    std::deque<ReceivedFrame> received_;
    std::size_t received_count_ = 0;
    std::string device_;
    std::uint64_t openings_ = 0;
    std::optional<std::chrono::milliseconds> drop_request_;
    std::optional<int> streaming_;  // the crate whose endless reply holds the line
    bool stop_ = false;
    std::FILE* record_ = nullptr;
    std::FILE* reply_record_ = nullptr;

    // The simulator's thread only, once started.
    PseudoTerminal line_;
    PseudoTerminal reserved_;
    std::optional<Clock::time_point> back_at_;
    std::deque<Timed> input_;
    Clock::time_point input_free_{};
    std::string frame_;
    std::deque<Timed> output_;
    std::deque<std::string> replies_on_line_;  // for the reply record, oldest first
    Clock::time_point output_free_{};
    bool output_blocked_ = false;
    std::size_t stream_position_ = 0;

    int wake_read_ = -1;
    int wake_write_ = -1;
    std::thread thread_;
};

}  // namespace zmk7::sim
