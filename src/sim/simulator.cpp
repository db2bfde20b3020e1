// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/simulator.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "sim/line_codec.hpp"

namespace zmk7::sim {
namespace {

constexpr std::size_t kKeptFrames = 10000;
// A crate's input buffer is finite: a line this long without LF is thrown away.
constexpr std::size_t kLongestLine = 512;
constexpr std::chrono::milliseconds kReopenRetry{100};

timespec Timeout(Clock::duration left) {
    const auto nanoseconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
    return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

std::vector<int> CratesOf(const SimulatorOptions& options) {
    const std::vector<int> addresses =
        options.addresses.empty() ? std::vector<int>{options.address} : options.addresses;
    for (auto at = addresses.begin(); at != addresses.end(); ++at) {
        // The address field of a frame is two hexadecimal digits.
        if (*at < 0 || *at > 255)
            throw std::invalid_argument("crate address " + std::to_string(*at) + " is not 0 to 255");
        if (std::find(addresses.begin(), at, *at) != at)
            throw std::invalid_argument("crate " + std::to_string(*at) + " is on the line twice");
    }
    return addresses;
}

std::string AddressList(const std::vector<int>& addresses) {
    std::string text;
    for (const int address : addresses) text += (text.empty() ? "" : ",") + std::to_string(address);
    return text;
}

}  // namespace

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)), addresses_(CratesOf(options_)) {
    const Clock::time_point start = Clock::now();
    crates_.reserve(addresses_.size());
    for (const int address : addresses_)
        crates_.push_back({address, CrateModel(options_.crate, start), options_.shape, options_.turnaround});
}

Simulator::~Simulator() { Stop(); }

void Simulator::Start() {
    if (thread_.joinable()) return;
    if (!options_.link_path.empty()) CheckLinkPath(options_.link_path);
    if (!options_.record_path.empty()) {
        record_ = std::fopen(options_.record_path.c_str(), "a");
        if (record_ == nullptr) throw std::system_error(errno, std::generic_category(), options_.record_path);
    }
    if (!options_.reply_record_path.empty()) {
        reply_record_ = std::fopen(options_.reply_record_path.c_str(), "a");
        if (reply_record_ == nullptr)
            throw std::system_error(errno, std::generic_category(), options_.reply_record_path);
    }
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    wake_read_ = pipe_ends[0];
    wake_write_ = pipe_ends[1];
    for (int end : pipe_ends) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    OpenLine();
    thread_ = std::thread(&Simulator::Loop, this);
}

void Simulator::Stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        Wake();
        thread_.join();
    }
    line_.Close();
    reserved_.Close();
    if (!options_.link_path.empty() && openings_ > 0) RemoveLink(options_.link_path);
    for (std::FILE** file : {&record_, &reply_record_}) {
        if (*file != nullptr) std::fclose(*file);
        *file = nullptr;
    }
    for (int* end : {&wake_read_, &wake_write_}) {
        if (*end >= 0) ::close(*end);
        *end = -1;
    }
    std::lock_guard lock(mutex_);
    device_.clear();
}

std::string Simulator::DevicePath() const {
    std::lock_guard lock(mutex_);
    return device_;
}

std::uint64_t Simulator::LineOpenings() const {
    std::lock_guard lock(mutex_);
    return openings_;
}

bool Simulator::WaitForLineOpenings(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return openings_ >= count; });
}

bool Simulator::HasCrate(int address) const {
    return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

Simulator::CrateOnLine* Simulator::Find(int address) const {
    for (CrateOnLine& crate : crates_) {
        if (crate.address == address) return &crate;
    }
    return nullptr;
}

Simulator::CrateOnLine& Simulator::On(int address) const {
    CrateOnLine* crate = Find(address);
    if (crate == nullptr) throw std::out_of_range("no crate " + std::to_string(address) + " on this line");
    return *crate;
}

ControlOutcome Simulator::Control(std::string_view line, std::string* error) {
    std::string reason;
    const auto control = ParseControlLine(line, reason);
    if (control && control->crate && !HasCrate(*control->crate)) {
        reason =
            "no crate " + std::to_string(*control->crate) + " on this line (crates " + AddressList(addresses_) + ")";
    }
    if (!control || !reason.empty()) {
        if (error != nullptr) *error = reason;
        return ControlOutcome::Refused;
    }
    if (std::holds_alternative<QuitCommand>(control->command)) return ControlOutcome::Quit;
    if (control->crate)
        Apply(control->command, *control->crate);
    else
        Apply(control->command);
    return ControlOutcome::Applied;
}

void Simulator::Apply(const ControlCommand& command) {
    // The line goes for every crate on it.
    if (const auto* drop = std::get_if<DropCommand>(&command)) {
        DropLine(drop->down_for);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        for (CrateOnLine& crate : crates_) ApplyTo(command, crate);
        StopStreamUnlessEndless();
    }
    Wake();
}

void Simulator::Apply(const ControlCommand& command, int address) {
    {
        std::lock_guard lock(mutex_);
        CrateOnLine& crate = On(address);
        if (!std::holds_alternative<DropCommand>(command)) {
            ApplyTo(command, crate);
            StopStreamUnlessEndless();
        }
    }
    if (const auto* drop = std::get_if<DropCommand>(&command)) DropLine(drop->down_for);
    Wake();
}

void Simulator::ApplyTo(const ControlCommand& command, CrateOnLine& crate) {
    const auto change = [&](const auto& apply) {
        crate.model.AdvanceTo(Clock::now());
        apply(crate.model.MutableState());
    };
    if (const auto* fault = std::get_if<FaultCommand>(&command)) {
        ReplyShape shape = crate.shape;
        std::string unused;
        if (ApplyFault(fault->text, shape, unused)) crate.shape = shape;
    } else if (const auto* pieces = std::get_if<PiecesCommand>(&command)) {
        crate.shape.pieces = pieces->pieces;
    } else if (const auto* terminator = std::get_if<TerminatorCommand>(&command)) {
        crate.shape.terminator = terminator->terminator;
    } else if (const auto* turnaround = std::get_if<TurnaroundCommand>(&command)) {
        crate.turnaround = turnaround->turnaround;
    } else if (const auto* crate_switch = std::get_if<CrateSwitchCommand>(&command)) {
        change([&](CrateState& state) {
            (crate_switch->which == CrateSwitchCommand::Switch::Bypass ? state.bypass : state.interlock) =
                crate_switch->on;
        });
    } else if (const auto* channel = std::get_if<ChannelCommand>(&command)) {
        change([&](CrateState& state) {
            ChannelState& fitted = state.channels[channel->channel];
            switch (channel->condition) {
            case ChannelCommand::Condition::Absent: fitted.present = false; break;
            case ChannelCommand::Condition::Present: fitted.present = true; break;
            case ChannelCommand::Condition::Fuse: fitted.forced_faults |= kChannelFuse; break;
            case ChannelCommand::Condition::PfcFail: fitted.forced_faults |= kChannelPfcFail; break;
            case ChannelCommand::Condition::Healthy:
                fitted.present = true;
                fitted.forced_faults = 0;
                break;
            }
        });
    }
}

void Simulator::StopStreamUnlessEndless() {
    if (streaming_ && On(*streaming_).shape.fault != ReplyFault::Endless) streaming_.reset();
}

ReplyShape Simulator::Shape() const { return Shape(addresses_.front()); }

ReplyShape Simulator::Shape(int address) const {
    std::lock_guard lock(mutex_);
    return On(address).shape;
}

void Simulator::SetShape(const ReplyShape& shape) {
    {
        std::lock_guard lock(mutex_);
        for (CrateOnLine& crate : crates_) crate.shape = shape;
        StopStreamUnlessEndless();
    }
    Wake();
}

void Simulator::SetShape(int address, const ReplyShape& shape) {
    {
        std::lock_guard lock(mutex_);
        On(address).shape = shape;
        StopStreamUnlessEndless();
    }
    Wake();
}

void Simulator::SetTurnaround(std::chrono::milliseconds turnaround) {
    std::lock_guard lock(mutex_);
    for (CrateOnLine& crate : crates_) crate.turnaround = turnaround;
}

void Simulator::SetTurnaround(int address, std::chrono::milliseconds turnaround) {
    std::lock_guard lock(mutex_);
    On(address).turnaround = turnaround;
}

void Simulator::DropLine(std::chrono::milliseconds down_for) {
    {
        std::lock_guard lock(mutex_);
        drop_request_ = down_for;
    }
    Wake();
}

std::vector<ReceivedFrame> Simulator::Received() const {
    std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::size_t Simulator::ReceivedCount() const {
    std::lock_guard lock(mutex_);
    return received_count_;
}

bool Simulator::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_count_ >= count; });
}

void Simulator::ClearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

CrateState Simulator::Crate() const { return Crate(addresses_.front()); }

CrateState Simulator::Crate(int address) const {
    std::lock_guard lock(mutex_);
    CrateModel& model = On(address).model;
    model.AdvanceTo(Clock::now());
    return model.State();
}

unsigned Simulator::StatusByte() const { return StatusByte(addresses_.front()); }

unsigned Simulator::StatusByte(int address) const {
    std::lock_guard lock(mutex_);
    CrateModel& model = On(address).model;
    model.AdvanceTo(Clock::now());
    return model.StatusByte();
}

ChannelReading Simulator::Reading(int channel) const { return Reading(addresses_.front(), channel); }

ChannelReading Simulator::Reading(int address, int channel) const {
    std::lock_guard lock(mutex_);
    CrateModel& model = On(address).model;
    model.AdvanceTo(Clock::now());
    return model.Reading(channel);
}

void Simulator::ChangeCrate(const std::function<void(CrateState&)>& change) { ChangeCrate(addresses_.front(), change); }

void Simulator::ChangeCrate(int address, const std::function<void(CrateState&)>& change) {
    std::lock_guard lock(mutex_);
    CrateModel& model = On(address).model;
    model.AdvanceTo(Clock::now());
    change(model.MutableState());
}

void Simulator::Wake() {
    if (wake_write_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
    }
}

void Simulator::OpenLine() {
    line_ = PseudoTerminal::Open();
    reserved_.Close();
    if (!options_.link_path.empty()) PointLink(options_.link_path, line_.Device());
    {
        std::lock_guard lock(mutex_);
        device_ = line_.Device();
        ++openings_;
    }
    changed_.notify_all();
    if (options_.on_line_open) options_.on_line_open(line_.Device());
}

void Simulator::DropNow(Clock::time_point now, std::chrono::milliseconds down_for) {
    {
        std::lock_guard lock(mutex_);
        device_.clear();
        streaming_.reset();
    }
    // An unplugged adapter's device goes away. A link left behind would lead to whatever pair takes the
    // number next, another program's line among them.
    if (!options_.link_path.empty()) RemoveLink(options_.link_path);
    line_.Close();
    // Holding the number just given up makes the next pair come up under another device path,
    // as a re-plugged adapter does.
    try {
        if (!reserved_.IsOpen()) reserved_ = PseudoTerminal::Reserve();
    } catch (const std::system_error&) {}
    input_.clear();
    frame_.clear();
    output_.clear();
    replies_on_line_.clear();
    output_blocked_ = false;
    back_at_ = now + down_for;
}

void Simulator::Loop() {
    for (;;) {
        Clock::time_point now = Clock::now();
        std::optional<std::chrono::milliseconds> drop;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            drop = std::exchange(drop_request_, std::nullopt);
        }
        if (drop) DropNow(now, *drop);
        if (back_at_ && now >= *back_at_) {
            try {
                OpenLine();
                back_at_.reset();
            } catch (const std::exception&) {
                back_at_ = now + kReopenRetry;
            }
        }
        DeliverInput(now);
        SendOutput(now);

        std::optional<Clock::time_point> deadline = back_at_;
        const auto sooner = [&](Clock::time_point t) { deadline = deadline ? std::min(*deadline, t) : t; };
        if (!input_.empty()) sooner(input_.front().due);
        if (!output_.empty() && !output_blocked_) sooner(output_.front().due);

        pollfd watched[2] = {{wake_read_, POLLIN, 0}, {line_.Master(), POLLIN, 0}};
        if (output_blocked_) watched[1].events |= POLLOUT;
        const nfds_t count = line_.IsOpen() ? 2 : 1;
        timespec timeout{};
        if (deadline) timeout = Timeout(*deadline - Clock::now());
        if (::ppoll(watched, count, deadline ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {}
        }
        if (count == 2) {
            if (watched[1].revents & POLLOUT) output_blocked_ = false;
            if (watched[1].revents & POLLIN) {
                ReadInput();
            } else if (watched[1].revents & (POLLHUP | POLLERR)) {
                // Not expected while the slave stays open; a fresh pair beats a loop that never sleeps.
                DropNow(Clock::now(), std::chrono::milliseconds(0));
            }
        }
    }
}

void Simulator::ReadInput() {
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(line_.Master(), buffer, sizeof buffer);
        if (got <= 0) return;
        const Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < got; ++i) {
            input_free_ = std::max(now, input_free_) + options_.character_time;
            input_.push_back({input_free_, buffer[i]});
        }
    }
}

void Simulator::DeliverInput(Clock::time_point now) {
    while (!input_.empty() && input_.front().due <= now) {
        const Timed received = input_.front();
        input_.pop_front();
        frame_ += received.byte;
        if (received.byte == '\n' || frame_.size() >= kLongestLine) {
            const std::string line = std::exchange(frame_, {});
            HandleLine(line, received.due);
        }
    }
}

void Simulator::HandleLine(const std::string& bytes, Clock::time_point done) {
    std::string reply;
    std::vector<Piece> pieces;
    Clock::time_point start;
    {
        std::lock_guard lock(mutex_);
        Record(bytes, done);
        if (bytes.back() != '\n') return;
        const ReceivedLine line = ParseLine(std::string_view(bytes).substr(0, bytes.size() - 1));
        if (line.kind == FrameKind::Broadcast) {
            for (CrateOnLine& crate : crates_) crate.model.Broadcast(line.body, done);
            return;
        }
        CrateOnLine* crate = line.kind == FrameKind::Addressed ? Find(line.address) : nullptr;
        if (crate == nullptr) return;
        const std::string payload = crate->model.Answer(line.body, done);
        reply = ShapeReply(crate->shape, crate->address, payload);
        pieces = crate->shape.pieces;
        start = done + crate->turnaround;
        if (crate->shape.fault == ReplyFault::Endless) {
            streaming_ = crate->address;
            stream_position_ = 0;
        }
    }
    Schedule(reply, start, pieces);
}

void Simulator::Record(const std::string& bytes, Clock::time_point done) {
    received_.push_back({done, bytes});
    if (received_.size() > kKeptFrames) received_.pop_front();
    ++received_count_;
    changed_.notify_all();
    if (record_ != nullptr) {
        // Whole microseconds: "%.6f" would write the decimal comma of the locale a panel running it set.
        const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(done.time_since_epoch()).count();
        std::fprintf(record_, "%lld.%06lld %s\n", static_cast<long long>(micro / 1'000'000),
                     static_cast<long long>(micro % 1'000'000), Visible(bytes).c_str());
        std::fflush(record_);
    }
}

void Simulator::RecordReplyEnd(Clock::time_point written) {
    if (replies_on_line_.empty()) return;
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    // Whole nanoseconds: a double of seconds since boot keeps fewer digits than the clock has.
    std::fprintf(reply_record_, "%lld.%09lld %s\n", static_cast<long long>(nanoseconds / 1'000'000'000),
                 static_cast<long long>(nanoseconds % 1'000'000'000), Visible(replies_on_line_.front()).c_str());
    std::fflush(reply_record_);
    replies_on_line_.pop_front();
}

void Simulator::Schedule(const std::string& bytes, Clock::time_point start, const std::vector<Piece>& pieces) {
    Clock::time_point at = std::max({start, output_free_, Clock::now()});
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        for (const Piece& piece : pieces) {
            if (piece.after == i) at += piece.gap;
        }
        at += options_.character_time;
        output_.push_back({at, bytes[i]});
    }
    if (reply_record_ != nullptr && !bytes.empty()) {
        output_.back().ends_reply = true;
        replies_on_line_.push_back(bytes);
    }
    output_free_ = at;
}

void Simulator::SendOutput(Clock::time_point now) {
    if (!line_.IsOpen()) return;
    for (;;) {
        if (output_.empty()) {
            bool streaming = false;
            {
                std::lock_guard lock(mutex_);
                streaming = streaming_.has_value();
            }
            if (!streaming) return;
            // A line that has lost its terminator: characters without end, at the line's pace.
            output_free_ = std::max(now, output_free_) + options_.character_time;
            output_.push_back({output_free_, "0123456789"[stream_position_++ % 10]});
        }
        if (output_blocked_ || output_.front().due > now) return;
        // Read before the write, so that a reader woken by the last character never sees it early.
        const Clock::time_point writing = Clock::now();
        const ssize_t written = ::write(line_.Master(), &output_.front().byte, 1);
        if (written == 1) {
            if (output_.front().ends_reply) RecordReplyEnd(writing);
            output_.pop_front();
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            output_blocked_ = true;
            return;
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            output_.clear();
            return;
        }
    }
}

}  // namespace zmk7::sim
