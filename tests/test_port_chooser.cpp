// SPDX-License-Identifier: GPL-3.0-or-later
// The port chooser: the ports listed with their device, description and USB identifiers, a field for
// any path, and the device confirmed handed on once.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "qt/port_chooser.hpp"
#include "test_window_support.hpp"

namespace zmk7::test {
namespace {

// Drives a real PortChooser window through its child widgets, with a made-up port list in place of
// the machine's own. The fixture hands the chooser two callbacks: one counts each listing and
// returns the current rows, the other records each device handed on. A test opens the window with
// a device path, acts on the tree, the field or the buttons found by object name, then checks what
// was recorded. Two further tests need no window: one pins the text form of USB identifiers, the
// other compares the system's rows with Qt's own enumeration.
class PortChooserTest : public ::testing::Test {
protected:
    template <typename Widget>
    Widget* Part(const char* name) {
        auto* widget = chooser.findChild<Widget*>(QString::fromLatin1(name));
        // A non-fatal check, because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns a pointer.
        EXPECT_NE(widget, nullptr) << "no " << name;
        return widget;
    }
    QTreeWidget* Ports() { return Part<QTreeWidget>("ports"); }
    QLineEdit* Field() { return Part<QLineEdit>("device"); }
    void Click(const char* button) { QTest::mouseClick(Part<QPushButton>(button), Qt::LeftButton); }

    // Members are built in the order they are declared, and Qt needs its application object before
    // the first widget, so this has to stand ahead of chooser.
    WithApplication application;
    std::vector<SerialPortRow> listed = {
        {"/dev/ttyS0", "", ""},
        {"/dev/ttyUSB0", "FT232R USB UART", "0403:6001"},
        {"/dev/ttyACM0", "USB Serial Device", "2341:0043"},
    };
    int listings = 0;
    std::vector<std::string> chosen;
    // Both callbacks reach the fixture through this, so the members they use are declared above
    // the chooser and outlive it. The rows are read at each call, which lets a test change them
    // between listings.
    PortChooser chooser{[this] {
                            ++listings;
                            return listed;
                        },
                        [this](const std::string& device) { chosen.push_back(device); }};
};

TEST_F(PortChooserTest, ListsEachPortWithItsDescriptionAndUsbIdsAndMarksTheCurrentOne) {
    chooser.Open("/dev/ttyUSB0");
    ASSERT_TRUE(chooser.isVisible());
    QTreeWidget* ports = Ports();
    ASSERT_EQ(ports->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        const QTreeWidgetItem* item = ports->topLevelItem(row);
        EXPECT_EQ(item->text(0), listed[row].device);
        EXPECT_EQ(item->text(1), listed[row].description);
        EXPECT_EQ(item->text(2), listed[row].usb);
    }
    EXPECT_EQ(ports->currentItem(), ports->topLevelItem(1));
    EXPECT_EQ(Field()->text(), "/dev/ttyUSB0");
    // A child of a hidden window also reports itself as not visible, so this check means something
    // only because the window was asserted visible above.
    EXPECT_FALSE(Part<QLabel>("none")->isVisible());
    EXPECT_EQ(chooser.windowTitle(), QString::fromUtf8("Sériový port - ZMK7"));
    EXPECT_TRUE(chosen.empty());
}

TEST_F(PortChooserTest, APortPickedFromTheListIsChosenWithOpen) {
    chooser.Open("/dev/ttyS0");
    Ports()->setCurrentItem(Ports()->topLevelItem(2));
    EXPECT_EQ(Field()->text(), "/dev/ttyACM0");
    Click("open");
    // Comparing the whole vector also catches a device that is handed on twice.
    EXPECT_EQ(chosen, std::vector<std::string>{"/dev/ttyACM0"});
    EXPECT_FALSE(chooser.isVisible());
}

TEST_F(PortChooserTest, ADoubleClickedPortIsChosenAtOnce) {
    chooser.Open("");
    QTreeWidget* ports = Ports();
    // visualItemRect answers in viewport coordinates, so the clicks below go to the viewport and
    // not to the tree widget itself.
    const QRect row = ports->visualItemRect(ports->topLevelItem(1));
    QTest::mouseClick(ports->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(chosen.empty());
    QTest::mouseDClick(ports->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(chosen, std::vector<std::string>{"/dev/ttyUSB0"});
}

TEST_F(PortChooserTest, AnyPathTypedIsChosenWithoutItsBlanksAndABlankFieldChoosesNothing) {
    chooser.Open("/dev/ttyS0");
    Field()->clear();
    EXPECT_FALSE(Part<QPushButton>("open")->isEnabled());
    QTest::keyClicks(Field(), "   ");
    QTest::keyClick(Field(), Qt::Key_Return);
    EXPECT_TRUE(chosen.empty());
    Field()->clear();
    QTest::keyClicks(Field(), " /dev/serial/by-id/usb-FTDI-if00 ");
    EXPECT_TRUE(Part<QPushButton>("open")->isEnabled());
    QTest::keyClick(Field(), Qt::Key_Return);
    // A single entry also proves that Return on the three blanks above added nothing.
    EXPECT_EQ(chosen, std::vector<std::string>{"/dev/serial/by-id/usb-FTDI-if00"});
}

TEST_F(PortChooserTest, CancelChoosesNothing) {
    chooser.Open("/dev/ttyS0");
    Ports()->setCurrentItem(Ports()->topLevelItem(1));
    Click("cancel");
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(chooser.isVisible());
}

// Each opening lists the ports anew, as does the refresh button, which leaves the field as typed.
TEST_F(PortChooserTest, ThePortsAreListedAnewAndWithNoneTheFieldStillServes) {
    listed.clear();
    chooser.Open("/dev/ttyS0");
    EXPECT_EQ(Ports()->topLevelItemCount(), 0);
    EXPECT_TRUE(Part<QLabel>("none")->isVisible());
    listed.push_back({"/dev/ttyUSB3", "CP2102 USB to UART", "10c4:ea60"});
    Field()->setText("/dev/ttyX");
    Click("refresh");
    ASSERT_EQ(Ports()->topLevelItemCount(), 1);
    EXPECT_EQ(Ports()->topLevelItem(0)->text(0), "/dev/ttyUSB3");
    EXPECT_EQ(Field()->text(), "/dev/ttyX");
    EXPECT_FALSE(Part<QLabel>("none")->isVisible());
    Click("open");
    EXPECT_EQ(chosen, std::vector<std::string>{"/dev/ttyX"});
    chooser.Open("/dev/ttyX");
    // The count is three: the first Open, the refresh button and the second Open. The open button
    // lists nothing.
    EXPECT_EQ(listings, 3);
}

TEST(SerialPorts, UsbIdsAreFourHexDigitsEach) {
    EXPECT_EQ(UsbIds(0x0403, 0x6001), "0403:6001");
    EXPECT_EQ(UsbIds(0x10c4, 0xea60), "10c4:ea60");
    // Short values are padded with zeros and letters come out in lower case: 0 gives 0000 and
    // 0xFFFF gives ffff.
    EXPECT_EQ(UsbIds(0, 0xFFFF), "0000:ffff");
}

TEST(SerialPorts, TheSystemsPortsAreListedInItsOrder) {
    TestApplication();
    const QList<QSerialPortInfo> system = QSerialPortInfo::availablePorts();
    const std::vector<SerialPortRow> rows = SystemSerialPorts();
    // Fatal, since the loop below indexes both lists by the same position. With no ports on the
    // machine both are empty and the test passes.
    ASSERT_EQ(rows.size(), std::size_t(system.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].device, system[qsizetype(i)].systemLocation());
        EXPECT_EQ(rows[i].usb.isEmpty(), !system[qsizetype(i)].hasVendorIdentifier());
    }
}

}  // namespace
}  // namespace zmk7::test
