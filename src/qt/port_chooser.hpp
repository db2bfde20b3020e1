// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The port chooser: the serial ports this machine has, each with its device, description and USB vendor
// and product, and a field for any device path. A dialog of its own beside the main window; it holds
// nothing up: the device confirmed goes to the function given, and the dialog closes.

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zmk7 {

struct SerialPortRow {
    QString device;       // "/dev/ttyUSB0"
    QString description;  // what the system says the device is; may be empty
    QString usb;          // "0403:6001", vendor and product in hexadecimal; empty for no USB device
};

// A USB device's vendor and product as "0403:6001".
QString UsbIds(quint16 vendor, quint16 product);

// The serial ports the system reports (Qt Serial Port's port info), in its order.
std::vector<SerialPortRow> SystemSerialPorts();

class PortChooser : public QDialog {
public:
    using Lister = std::function<std::vector<SerialPortRow>()>;
    using Chosen = std::function<void(const std::string& device)>;

    PortChooser(Lister list, Chosen chosen, QWidget* parent = nullptr);

    // Lists the ports anew and shows the dialog with `current` in the field and, when listed, marked.
    void Open(const QString& current);
    // The device the field holds, without surrounding blanks.
    QString Device() const;

    void accept() override;

private:
    void Refill();

    Lister list_;
    Chosen chosen_;
    QTreeWidget* ports_;
    QLabel* none_;
    QLineEdit* device_;
    QPushButton* open_;
};

}  // namespace zmk7
