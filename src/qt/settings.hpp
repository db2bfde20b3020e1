// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the panel keeps between runs: the serial port the operator last chose. One QSettings file of
// organisation and application zmk7: ~/.config/zmk7/zmk7.conf, or under $XDG_CONFIG_HOME when set.

#include <QString>
#include <functional>
#include <string>

namespace zmk7 {

class PanelSettings {
public:
    // Told, in one line, a file that cannot be read or is damaged (the defaults are used then), or the
    // first write that fails (the panel goes on with the choice for this run).
    using Trouble = std::function<void(const std::string& what)>;

    // The user's settings file.
    explicit PanelSettings(Trouble trouble);
    // The settings file `file`, read now.
    PanelSettings(QString file, Trouble trouble);

    // The device remembered; empty when none is, or the file could not be trusted.
    const std::string& Port() const { return port_; }
    // Remembers `device` as the port, at once.
    void RememberPort(const std::string& device);

    const QString& FileName() const { return file_; }

private:
    void Tell(const std::string& what);

    QString file_;
    Trouble trouble_;
    std::string port_;
    bool damaged_ = false;  // the file did not parse: it is written afresh
    bool write_trouble_told_ = false;
};

// A device path worth opening: absolute, no control characters.
bool PlausibleDevice(const QString& device);

}  // namespace zmk7
