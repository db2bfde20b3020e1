// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/port_chooser.hpp"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "crate/texts.hpp"
#include "qt/language.hpp"

namespace zmk7 {

namespace {

// Pads with zeros to four lower-case digits, so 0x403 reads "0403" and not "403".
QString Hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

}  // namespace

QString UsbIds(quint16 vendor, quint16 product) { return Hex4(vendor) + QLatin1Char(':') + Hex4(product); }

// Rows are copies of what Qt reports at this moment. A port plugged in later shows up when the
// list is asked for again.
std::vector<SerialPortRow> SystemSerialPorts() {
    std::vector<SerialPortRow> rows;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        // systemLocation() gives the path to open, "/dev/ttyUSB0", where portName() would give
        // "ttyUSB0". The usb text starts empty.
        SerialPortRow row{port.systemLocation(), port.description(), {}};
        // The maker's name stands in for a missing description; when that is missing too, the
        // column stays blank.
        if (row.description.isEmpty()) row.description = port.manufacturer();
        // Half a pair would mislead, so with one identifier missing the usb text stays empty.
        if (port.hasVendorIdentifier() && port.hasProductIdentifier())
            row.usb = UsbIds(port.vendorIdentifier(), port.productIdentifier());
        rows.push_back(std::move(row));
    }
    return rows;
}

// list must hold a function, since Refill() calls it unchecked; chosen may be empty. Nothing is
// listed yet: the ports are first read by Open().
PortChooser::PortChooser(Lister list, Chosen chosen, QWidget* parent)
    : QDialog(parent), list_(std::move(list)), chosen_(std::move(chosen)) {
    setObjectName(QStringLiteral("PortChooser"));
    setWindowTitle(Tr(texts::kPortChooserTitle));
    // The panel polls on while it is open; the choice takes effect between two exchanges.
    setWindowModality(Qt::NonModal);

    auto* listed = new QLabel(Tr(texts::kPortChooserListed), this);
    ports_ = new QTreeWidget(this);
    ports_->setObjectName(QStringLiteral("ports"));
    ports_->setRootIsDecorated(false);
    // The column order is that of the cells in Refill(); the handlers below take the device path
    // from column 0.
    ports_->setHeaderLabels({Tr(texts::kPortChooserDeviceColumn), Tr(texts::kPortChooserDescriptionColumn),
                             Tr(texts::kPortChooserUsbColumn)});
    ports_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ports_->setMinimumSize(520, 160);
    none_ = new QLabel(Tr(texts::kPortChooserNoneListed), this);
    none_->setObjectName(QStringLiteral("none"));

    auto* field = new QLabel(Tr(texts::kPortChooserField), this);
    device_ = new QLineEdit(this);
    device_->setObjectName(QStringLiteral("device"));
    device_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    field->setBuddy(device_);
    auto* note = new QLabel(Tr(texts::kPortChooserClosesTheOld), this);
    note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox(this);
    open_ = buttons->addButton(Tr(texts::kPortChooserOpen), QDialogButtonBox::AcceptRole);
    open_->setObjectName(QStringLiteral("open"));
    open_->setDefault(true);
    buttons->addButton(Tr(texts::kPortChooserCancel), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("cancel"));
    // A button of the reset role neither accepts nor rejects, so the dialog stays open while the
    // list is read again.
    QPushButton* refresh = buttons->addButton(Tr(texts::kPortChooserRefresh), QDialogButtonBox::ResetRole);
    refresh->setObjectName(QStringLiteral("refresh"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(listed);
    layout->addWidget(ports_);
    layout->addWidget(none_);
    layout->addWidget(field);
    layout->addWidget(device_);
    layout->addWidget(note);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &PortChooser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PortChooser::reject);
    connect(refresh, &QPushButton::clicked, this, [this] { Refill(); });
    // The item is null when the list loses its current row, and the field then keeps its text.
    connect(ports_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr) device_->setText(item->text(0));
    });
    connect(ports_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // The field may have been edited since the row became current, so the path is written
        // again before accept() reads it.
        device_->setText(item->text(0));
        accept();
    });
    connect(device_, &QLineEdit::textChanged, this, [this] { open_->setEnabled(!Device().isEmpty()); });
    // The field starts empty and has sent no textChanged yet, so the button is switched off by
    // hand.
    open_->setEnabled(false);
}

void PortChooser::Refill() {
    // The field keeps what the operator typed; the list only offers.
    const QString typed = device_->text();
    ports_->clear();
    for (const SerialPortRow& row : list_()) {
        auto* item = new QTreeWidgetItem(ports_, {row.device, row.description, row.usb});
        // Compared without surrounding blanks, so " /dev/ttyUSB0 " still marks its row. Marking it
        // fires currentItemChanged, which overwrites the field; hence the text is put back after
        // the loop.
        if (row.device == Device()) ports_->setCurrentItem(item);
    }
    device_->setText(typed);
    none_->setVisible(ports_->topLevelItemCount() == 0);
}

void PortChooser::Open(const QString& current) {
    // The field is set before Refill(), which looks there for the row to mark.
    device_->setText(current);
    Refill();
    show();
    raise();
    activateWindow();
    device_->setFocus();
}

QString PortChooser::Device() const { return device_->text().trimmed(); }

void PortChooser::accept() {
    const QString device = Device();
    if (device.isEmpty()) return;
    // Closing comes first, so a chosen_ that calls Open() again leaves the dialog showing.
    QDialog::accept();
    if (chosen_) chosen_(device.toStdString());
}

}  // namespace zmk7
