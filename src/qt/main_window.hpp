#pragma once
// The main window ZMK7: every control at its design place and value, the poll timer, and the
// Toolkit operations the panel's logic uses. Clicks, ticks, load and close go to an Events.

#include <QWidget>
#include <array>
#include <functional>

#include "qt/shapes.hpp"
#include "interfaces/view.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace zmk7 {

// The program's end: flushes what waits on stderr and leaves on the spot; the system gives up the port.
[[noreturn]] void EndProcessNow();

// Picks the event loop the panel's waits sleep in; call before the QApplication is made.
void ChooseEventLoop();

class ZMK7 : public QWidget, public Toolkit {
public:
    using Ender = std::function<void()>;

    // `end_program` runs for EndProgram; should it return, the process leaves all the same.
    explicit ZMK7(Ender end_program = EndProcessNow, QWidget* parent = nullptr);
    ~ZMK7() override;

    void SetEvents(Events* events) { events_ = events; }

    // Shows the window centred on its screen, then raises the load event. The window comes first so
    // that a message from start-up stands over it.
    void Load();

    // --- Toolkit ---
    void SetText(Box box, int channel, std::string_view text) override;
    std::string EntryText(Entry entry, int channel) const override;
    std::string AddressText() const override;
    void AppendAddress(std::string_view entry) override;
    void ShowAddressValid(bool valid) override;
    int StartState() const override;
    void SetLampColour(Lamp lamp, Colour colour) override;
    void SetTimerEnabled(bool enabled) override;
    MessageChoice MessageBox(std::string_view text, std::string_view title, MessageButtons buttons) override;
    void PumpEvents() override;
    void WaitEvents(Instant deadline) override;
    void Hold(Instant deadline) override;
    Instant Now() const override;
    [[noreturn]] void EndProgram() override;

    // The controls the logic reaches, by their names; per-channel arrays are indexed by channel index.
    QPushButton* chkStart = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    QPushButton* Command5 = nullptr;
    QPushButton* Command6 = nullptr;
    std::array<QPushButton*, kChannels> cmdOn{};
    std::array<QPushButton*, kChannels> cmdOff{};
    std::array<QPushButton*, kChannels> cmdMan{};
    std::array<QPushButton*, kChannels> cmdAut{};
    std::array<QPushButton*, kChannels> cmdVset{};
    std::array<QPushButton*, kChannels> cmdSense{};

    std::array<QLineEdit*, kChannels> DispVoltage{};
    std::array<QLineEdit*, kChannels> DispSense{};
    std::array<QLineEdit*, kChannels> DispCurrent{};
    std::array<QLineEdit*, kChannels> DispPower{};
    std::array<QLineEdit*, kChannels> DispStatus{};
    std::array<QLineEdit*, kChannels> txtVset{};
    std::array<QLineEdit*, kChannels> LowSense{};
    std::array<QLineEdit*, kChannels> HighSense{};
    QLineEdit* Low200 = nullptr;
    QLineEdit* High200 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* AdrCrateCom = nullptr;

    LampShape* LEDready = nullptr;
    LampShape* LEDsdown = nullptr;
    LampShape* LEDremote = nullptr;
    LampShape* LEDinterlock = nullptr;
    LampShape* LEDBypass = nullptr;

    QTimer* Timer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void FindControls();
    void ConnectEvents();
    QLineEdit* BoxFor(Box box, int channel) const;
    QLineEdit* EntryFor(Entry entry, int channel) const;
    LampShape* LampFor(Lamp lamp) const;
    template <typename Widget>
    Widget* Control(const QString& name) const;

    Ender end_program_;
    Events* events_ = nullptr;
    QTimer* wake_ = nullptr;  // WaitEvents' deadline
    Instant wake_at_{};
};

}  // namespace zmk7
