// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/channel_settings_dialog.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "crate/texts.hpp"
#include "qt/phrase_text.hpp"
#include "qt/settings.hpp"

namespace zmk7 {

namespace {

// In the order of TripAction.
const std::array<const texts::Phrase*, ramp::kTripActions> kTripPhrases = {&texts::kTripNone, &texts::kTripOff,
                                                                           &texts::kTripRampDown, &texts::kTripAllOff};

// A line that stands out from the fields: a refusal or a save that failed.
QLabel* WarningLabel(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xa0, 0x00, 0x00));
    label->setPalette(palette);
    label->setWordWrap(true);
    label->hide();
    return label;
}

}  // namespace

ChannelSettingsDialog::ChannelSettingsDialog(const CrateNames& names, PolicyOf policy, Apply apply,
                                             ClearTrip clear_trip, QWidget* parent)
    : QDialog(parent),
      names_(names),
      policy_(std::move(policy)),
      apply_(std::move(apply)),
      clear_trip_(std::move(clear_trip)),
      channel_choice_(new QComboBox(this)),
      latch_(new QLabel(this)),
      clear_trip_button_(new QPushButton(En(texts::kClearTrip), this)),
      not_saved_(WarningLabel(this, QStringLiteral("notSaved"))),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, this)) {
    setObjectName(QStringLiteral("ChannelSettingsDialog"));
    // Shown with show(), never exec(): the main window and its ALL OFF stay in reach.
    setModal(false);
    channel_choice_->setObjectName(QStringLiteral("channel"));
    for (int channel = 0; channel < 3; ++channel) channel_choice_->addItem(QString());

    auto* form = new QFormLayout;
    auto* channel_label = new QLabel(En(texts::kChannelChooser), this);
    channel_label->setBuddy(channel_choice_);
    form->addRow(channel_label, channel_choice_);
    const std::array<const texts::Phrase*, kFields> field_phrases = {&texts::kRampUpField, &texts::kRampDownField,
                                                                     &texts::kMaxVoltageField};
    const std::array<const texts::Phrase*, kFields> hints = {&texts::kNoRampHint, &texts::kNoRampHint,
                                                             &texts::kNoLimitHint};
    const std::array<QString, kFields> field_names = {QStringLiteral("rampUp"), QStringLiteral("rampDown"),
                                                      QStringLiteral("maxVoltage")};
    for (int field = 0; field < kFields; ++field) {
        QLineEdit*& edit = edits_[std::size_t(field)];
        QLabel*& refusal = refusals_[std::size_t(field)];
        edit = new QLineEdit(this);
        edit->setObjectName(field_names[std::size_t(field)]);
        refusal = WarningLabel(this, field_names[std::size_t(field)] + QStringLiteral("Refusal"));
        auto* label = new QLabel(En(*field_phrases[std::size_t(field)]), this);
        label->setBuddy(edit);
        auto* row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(new QLabel(En(*hints[std::size_t(field)]), this), 1);
        form->addRow(label, row);
        form->addRow(QString(), refusal);
        connect(edit, &QLineEdit::textEdited, refusal, &QWidget::hide);
    }

    auto* on_trip = new QGroupBox(En(texts::kOnTripHeading), this);
    auto* trip_form = new QFormLayout(on_trip);
    for (int fault = 0; fault < kFaults; ++fault) {
        QComboBox*& trip = trips_[std::size_t(fault)];
        trip = new QComboBox(on_trip);
        const QString fault_name = QString::fromLatin1(FaultName(Fault(fault)));
        trip->setObjectName(QStringLiteral("trip") + fault_name);
        for (const texts::Phrase* action : kTripPhrases) trip->addItem(En(*action));
        trip_form->addRow(fault_name + QLatin1Char(':'), trip);
    }

    latch_->setObjectName(QStringLiteral("latch"));
    latch_->setWordWrap(true);
    clear_trip_button_->setObjectName(QStringLiteral("clearTrip"));
    connect(clear_trip_button_, &QPushButton::clicked, this, [this] {
        if (clear_trip_) clear_trip_(crate_, channel_);
    });
    auto* latch_row = new QHBoxLayout;
    latch_row->addWidget(latch_, 1);
    latch_row->addWidget(clear_trip_button_);

    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, [this] { ApplyFields(); });
    connect(channel_choice_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index == channel_) return;
        channel_ = index;
        Load();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(on_trip);
    layout->addLayout(latch_row);
    layout->addWidget(not_saved_);
    layout->addWidget(buttons_);
    NameChannels();
    ShowLatch();
}

void ChannelSettingsDialog::Open(int crate, int channel) {
    crate_ = crate;
    channel_ = channel;
    setWindowTitle(En(texts::kChannelSettingsTitle) + QStringLiteral(" - ") +
                   QString::fromStdString(names_.Label(crate)) + QStringLiteral(" - ZMK7"));
    NameChannels();
    {
        const QSignalBlocker quiet(channel_choice_);
        channel_choice_->setCurrentIndex(channel);
    }
    Load();
    show();
    raise();
    activateWindow();
    edits_[kRampUp]->setFocus();
}

void ChannelSettingsDialog::SetLatch(int crate, int channel, std::optional<std::string> text) {
    if (text)
        latched_[{crate, channel}] = std::move(*text);
    else
        latched_.erase({crate, channel});
    if (crate == crate_ && channel == channel_) ShowLatch();
}

bool ChannelSettingsDialog::ApplyFields() {
    not_saved_->hide();
    ramp::ChannelPolicy policy;
    const ramp::Parsed<double> up = ramp::ParseRate(edits_[kRampUp]->text().toStdString());
    const ramp::Parsed<double> down = ramp::ParseRate(edits_[kRampDown]->text().toStdString());
    const ramp::Parsed<int> limit = ramp::ParseMaxVoltage(edits_[kMaxVoltage]->text().toStdString());
    const std::array<const std::string*, kFields> reasons = {&up.refusal, &down.refusal, &limit.refusal};
    bool refused = false;
    for (int field = kFields - 1; field >= 0; --field) {
        if (reasons[std::size_t(field)]->empty()) {
            refusals_[std::size_t(field)]->hide();
            continue;
        }
        // Backwards, so that the keyboard ends in the first field refused.
        Refuse(Field(field), *reasons[std::size_t(field)]);
        refused = true;
    }
    if (refused) return false;
    policy.ramp_up = up.value;
    policy.ramp_down = down.value;
    policy.max_voltage = limit.value;
    for (int fault = 0; fault < kFaults; ++fault)
        policy.trip[std::size_t(fault)] = ramp::TripAction(std::max(0, trips_[std::size_t(fault)]->currentIndex()));
    if (!apply_ || !apply_(crate_, channel_, policy)) {
        not_saved_->setText(En(texts::kChannelNotSaved));
        not_saved_->show();
        return false;
    }
    // As it will read back: "10.50" shows as "10.5", "800" as "800.0".
    Show(policy);
    return true;
}

void ChannelSettingsDialog::accept() {
    if (ApplyFields()) QDialog::accept();
}

void ChannelSettingsDialog::Load() {
    for (QLabel* refusal : refusals_) refusal->hide();
    not_saved_->hide();
    Show(policy_ ? policy_(crate_, channel_) : ramp::ChannelPolicy{});
    ShowLatch();
}

void ChannelSettingsDialog::Show(const ramp::ChannelPolicy& policy) {
    edits_[kRampUp]->setText(QString::fromStdString(RateText(policy.ramp_up)));
    edits_[kRampDown]->setText(QString::fromStdString(RateText(policy.ramp_down)));
    edits_[kMaxVoltage]->setText(QString::fromStdString(MaxVoltageText(policy.max_voltage)));
    for (int fault = 0; fault < kFaults; ++fault)
        trips_[std::size_t(fault)]->setCurrentIndex(static_cast<int>(policy.trip[std::size_t(fault)]));
}

void ChannelSettingsDialog::ShowLatch() {
    const auto found = latched_.find({crate_, channel_});
    const bool latched = found != latched_.end();
    latch_->setText(latched ? QString::fromStdString(found->second) : En(texts::kNotLatched));
    clear_trip_button_->setEnabled(latched);
}

void ChannelSettingsDialog::NameChannels() {
    for (int channel = 0; channel < 3; ++channel) {
        QString text = En(texts::kChannelChoice).arg(channel + 1);
        const std::string name = names_.Channel(crate_, channel);
        if (!name.empty()) text += QStringLiteral(" (%1)").arg(QString::fromStdString(name));
        channel_choice_->setItemText(channel, text);
    }
}

void ChannelSettingsDialog::Refuse(Field field, const std::string& reason) {
    QLabel* refusal = refusals_[std::size_t(field)];
    refusal->setText(QString::fromStdString(reason));
    refusal->show();
    edits_[std::size_t(field)]->setFocus();
    edits_[std::size_t(field)]->selectAll();
}

}  // namespace zmk7
