// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/serial_port.hpp"

#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace zmk7 {

namespace {

Q_LOGGING_CATEGORY(lcLine, "zmk7.line", QtWarningMsg)

// A frame that never ends in LF still reaches the trace once it is this long.
constexpr std::size_t kLongestTracedWrite = 64;

void Trace(const char* what, std::string_view characters) {
    if (!lcLine().isDebugEnabled()) return;
    qCDebug(lcLine, "%.6f %s \"%s\"", TraceSeconds(), what, VisibleCharacters(characters).c_str());
}

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        text.remove_prefix(comma + 1);
    }
}

std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

QSerialPort::Parity QtParity(Parity parity) {
    switch (parity) {
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Mark: return QSerialPort::MarkParity;
    case Parity::Space: return QSerialPort::SpaceParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits QtStopBits(StopBits stop_bits) {
    switch (stop_bits) {
    case StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
    case StopBits::Two: return QSerialPort::TwoStop;
    case StopBits::One: break;
    }
    return QSerialPort::OneStop;
}

// Whether the system holds received characters that Qt has not taken yet; also when it cannot say,
// as on a line that has gone away. Asking Qt instead costs it an error set and cleared, each signalled.
bool SystemHoldsInput(const QSerialPort& serial) {
    int waiting = 0;
    return ::ioctl(serial.handle(), FIONREAD, &waiting) != 0 || waiting > 0;
}

bool LosesTheLine(QSerialPort::SerialPortError error) {
    // A vanished adapter shows as a resource error, or as a read that fails for good.
    return error == QSerialPort::ResourceError || error == QSerialPort::ReadError || error == QSerialPort::WriteError;
}

// A device's lock file (LCK..ttyS0), looked for where Qt looks, in its order: the owner's PID as text first,
// as the UUCP programs and Qt write it; Qt's own kind then names the program and the host on lines of their own.
struct DeviceLock {
    std::string path;
    pid_t pid = 0;
    bool qt = false;
};

std::optional<DeviceLock> FindLock(const std::string& device) {
    std::string name = device.starts_with("/dev/") ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char* directory : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                                  "/var/lock/lockdev", "/run/lock"}) {
        DeviceLock lock{std::string(directory) + "/LCK.." + name};
        std::ifstream file(lock.path);
        if (!file) continue;
        long long pid = 0;
        if (!(file >> pid) || pid <= 0 || pid > INT_MAX) return std::nullopt;
        lock.pid = static_cast<pid_t>(pid);
        std::string rest, program;
        std::getline(file, rest);
        lock.qt = std::getline(file, program) && !program.empty();
        return lock;
    }
    return std::nullopt;
}

// "PID 1234, minicom"; empty when no such process lives.
std::string ProcessNamed(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return {};
    std::string holder = "PID " + std::to_string(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    if (std::string program; std::getline(comm, program) && !program.empty()) holder += ", " + program;
    return holder;
}

// Qt's reason for a device it could not open is the C library's text of the errno, in the C locale: the
// errno itself, so that the operator's message says it in the operator's language. 0 for Qt's own words.
int ErrnoNamed(const std::string& reason) {
    static const locale_t c_messages = newlocale(LC_MESSAGES_MASK, "C", locale_t{});
    if (c_messages == locale_t{}) return 0;
    for (int error = 1; error < 256; ++error)
        if (reason == strerror_l(error, c_messages)) return error;
    return 0;
}

}  // namespace

std::optional<LineSettings> ParseSettings(std::string_view settings) {
    const std::vector<std::string_view> fields = Fields(settings);
    if (fields.size() != 4) return std::nullopt;
    LineSettings line;
    const std::optional<int> baud = WholeNumber(fields[0]);
    if (!baud || *baud <= 0) return std::nullopt;
    line.baud = *baud;
    if (fields[1].size() != 1) return std::nullopt;
    switch (fields[1][0]) {
    case 'N':
    case 'n': line.parity = Parity::None; break;
    case 'E':
    case 'e': line.parity = Parity::Even; break;
    case 'O':
    case 'o': line.parity = Parity::Odd; break;
    case 'M':
    case 'm': line.parity = Parity::Mark; break;
    case 'S':
    case 's': line.parity = Parity::Space; break;
    default: return std::nullopt;
    }
    const std::optional<int> data_bits = WholeNumber(fields[2]);
    if (!data_bits || *data_bits < 5 || *data_bits > 8) return std::nullopt;
    line.data_bits = *data_bits;
    if (fields[3] == "1")
        line.stop_bits = StopBits::One;
    else if (fields[3] == "1.5")
        line.stop_bits = StopBits::OneAndHalf;
    else if (fields[3] == "2")
        line.stop_bits = StopBits::Two;
    else
        return std::nullopt;
    return line;
}

std::string VisibleCharacters(std::string_view characters) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string visible;
    for (const char c : characters) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            visible += "\\r";
        } else if (c == '\n') {
            visible += "\\n";
        } else if (c == '\t') {
            visible += "\\t";
        } else if (c == '\\') {
            visible += "\\\\";
        } else if (c == '"') {
            visible += "\\\"";
        } else if (byte < 0x20 || byte >= 0x7F) {
            visible += "\\x";
            visible += kHex[byte >> 4];
            visible += kHex[byte & 0xF];
        } else {
            visible += c;
        }
    }
    return visible;
}

void EnableLineTrace() {
    QLoggingCategory::setFilterRules(QStringLiteral("zmk7.line.debug=true\nzmk7.window.debug=true"));
}

double TraceSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QtSerialPort::QtSerialPort(std::string device)
    : serial_(std::make_unique<QSerialPort>()), fixed_device_(std::move(device)) {
    if (!fixed_device_.empty()) device_ = fixed_device_;
    QObject::connect(serial_.get(), &QSerialPort::errorOccurred, serial_.get(),
                     [this](QSerialPort::SerialPortError error) { NoteError(error); });
    QObject::connect(serial_.get(), &QSerialPort::readyRead, serial_.get(), [this] {
        if (!paused_) TakeIn();
    });
    held_.reserve(kHeldInput);
}

QtSerialPort::~QtSerialPort() = default;

void QtSerialPort::NoteError(int error) {
    const auto kind = static_cast<QSerialPort::SerialPortError>(error);
    if (!serial_->isOpen() || line_lost_ || closing_ || !LosesTheLine(kind)) return;
    line_lost_ = true;
    Trace("line lost:", serial_->errorString().toStdString());
    // Qt may still be inside its own read when it reports; the port is closed once that has returned,
    // at the next operation on it or the next turn of the event loop, whichever comes first.
    QTimer::singleShot(0, serial_.get(), [this] { DropLostLine(); });
}

void QtSerialPort::CloseSerial() {
    // Closing a dead line fails in its own ways; that says nothing new.
    closing_ = true;
    if (serial_->isOpen()) serial_->close();
    serial_->clearError();
    held_.clear();
    closing_ = false;
}

void QtSerialPort::DropLostLine() {
    if (!line_lost_) return;
    CloseSerial();
    line_lost_ = false;
}

bool QtSerialPort::PortOpen() const { return serial_->isOpen() && !line_lost_; }

void QtSerialPort::ClosePort() {
    CloseSerial();
    line_lost_ = false;
    Trace("close", device_);
}

void QtSerialPort::SetCommPort(int number) {
    if (fixed_device_.empty()) device_ = "/dev/ttyS" + std::to_string(number - 1);
}

void QtSerialPort::SetDevice(std::string_view device) {
    // The device in use is never left open behind another's name: its lock would stay with it.
    if (serial_->isOpen()) ClosePort();
    fixed_device_ = std::string(device);
    device_ = fixed_device_.empty() ? "/dev/ttyS0" : fixed_device_;
}

void QtSerialPort::SetSettings(std::string_view settings) {
    settings_text_ = std::string(settings);
    settings_ = ParseSettings(settings);
}

void QtSerialPort::SetInputLen(int length) { input_len_ = length > 0 ? length : 0; }

OpenError QtSerialPort::OpenPort(std::string& reason) {
    DropLostLine();
    holder_.clear();
    system_error_ = 0;
    if (serial_->isOpen()) return OpenError::None;
    if (!settings_) {
        reason = "invalid line settings \"" + settings_text_ + "\"";
        return OpenError::Other;
    }
    // Qt names its lock file after the path it opens: a symlink (as /dev/serial/by-id/... are) must take
    // the same lock as the device it leads to.
    char resolved[PATH_MAX];
    const bool found = ::realpath(device_.c_str(), resolved) != nullptr;
    serial_->setPortName(QString::fromStdString(found ? std::string(resolved) : device_));
    serial_->setBaudRate(settings_->baud);
    serial_->setDataBits(static_cast<QSerialPort::DataBits>(settings_->data_bits));
    serial_->setParity(QtParity(settings_->parity));
    serial_->setStopBits(QtStopBits(settings_->stop_bits));
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    // Qt takes a lock that names no program for a stale one and removes it: a live process's UUCP lock
    // (minicom's, cu's) is respected here instead.
    const std::optional<DeviceLock> lock = FindLock(serial_->portName().toStdString());
    if (lock && !lock->qt && lock->pid != ::getpid()) {
        holder_ = ProcessNamed(lock->pid);
        if (!holder_.empty()) {
            reason = "locked in " + lock->path;
            Trace("open failed:", device_ + ": " + reason);
            return OpenError::Busy;
        }
    }
    if (serial_->open(QIODevice::ReadWrite)) {
        serial_->clearError();
        Trace("open", device_ + " " + settings_text_);
        return OpenError::None;
    }
    const QSerialPort::SerialPortError error = serial_->error();
    reason = serial_->errorString().toStdString();
    serial_->clearError();
    Trace("open failed:", device_ + ": " + reason);
    system_error_ = ErrnoNamed(reason);
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        if (system_error_ == 0) system_error_ = ENOENT;
        return OpenError::NotFound;
    case QSerialPort::PermissionError:
        // Qt says "permission" both for the device's mode and for a device another program holds.
        if (::access(device_.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            reason = std::strerror(EACCES);
            system_error_ = EACCES;
            return OpenError::PermissionDenied;
        }
        if (const std::optional<DeviceLock> held = FindLock(serial_->portName().toStdString()))
            holder_ = ProcessNamed(held->pid);
        return OpenError::Busy;
    default: break;
    }
    return OpenError::Other;
}

void QtSerialPort::SetInputMode(int) {
    // Text and binary reads are the same here: one character for each byte received.
}

void QtSerialPort::TraceWrite(char character) {
    written_ += character;
    if (character == '\n' || written_.size() >= kLongestTracedWrite) {
        Trace("write", written_);
        written_.clear();
    }
}

void QtSerialPort::Output(char character) {
    DropLostLine();
    if (!serial_->isOpen()) return;
    serial_->write(&character, 1);
    // Hands the byte to the system now: the caller may hold the line without turning the event loop.
    serial_->flush();
    TraceWrite(character);
}

namespace {
QtSerialPort* port_to_close_at_exit = nullptr;
}  // namespace

ClosePortAtExit::ClosePortAtExit(QtSerialPort& port) {
    static const bool registered = std::atexit([] {
                                       if (port_to_close_at_exit != nullptr) port_to_close_at_exit->ClosePort();
                                   }) == 0;
    (void)registered;
    port_to_close_at_exit = &port;
}

ClosePortAtExit::~ClosePortAtExit() { port_to_close_at_exit = nullptr; }

void QtSerialPort::TakeIn() {
    char chunk[4096];
    // Asked after every character: what Qt holds is known without a read.
    while (serial_->bytesAvailable() > 0) {
        const qint64 got = serial_->read(chunk, sizeof chunk);
        if (got <= 0) break;
        held_.append(chunk, static_cast<std::size_t>(got));
        if (held_.size() > kHeldInput) {
            const std::size_t excess = held_.size() - kHeldInput;
            held_.erase(0, excess);
            dropped_ += excess;
        }
    }
    if (dropped_ != dropped_traced_ && lcLine().isDebugEnabled()) {
        Trace("dropped unread:", std::to_string(dropped_ - dropped_traced_) + " characters");
        dropped_traced_ = dropped_;
    }
}

void QtSerialPort::PauseInput() {
    // With one character in Qt's buffer of one, Qt stops watching the device until that one is read.
    paused_ = true;
    serial_->setReadBufferSize(1);
}

void QtSerialPort::ResumeInput() {
    if (!paused_) return;
    paused_ = false;
    serial_->setReadBufferSize(0);
    if (serial_->isOpen()) TakeIn();
}

int QtSerialPort::InBufferCount() {
    DropLostLine();
    if (!serial_->isOpen()) return 0;
    // Qt takes bytes from the system only when its notifier runs in the event loop; ask the device too.
    if (serial_->bytesAvailable() == 0 && SystemHoldsInput(*serial_) && !serial_->waitForReadyRead(0)) {
        if (serial_->error() == QSerialPort::TimeoutError) serial_->clearError();
    }
    DropLostLine();
    if (!serial_->isOpen()) return 0;
    TakeIn();
    return held_.size() > INT_MAX ? INT_MAX : static_cast<int>(held_.size());
}

std::string QtSerialPort::Input() {
    DropLostLine();
    if (!serial_->isOpen()) return {};
    TakeIn();
    const std::size_t taken =
        input_len_ > 0 ? std::min(held_.size(), static_cast<std::size_t>(input_len_)) : held_.size();
    std::string characters = held_.substr(0, taken);
    held_.erase(0, taken);
    if (!characters.empty()) Trace("read", characters);
    return characters;
}

void QtSerialPort::DiscardInput() {
    DropLostLine();
    if (!serial_->isOpen()) return;
    TakeIn();
    if (!held_.empty()) Trace("discard", held_);
    held_.clear();
    serial_->clear(QSerialPort::Input);
}

}  // namespace zmk7
