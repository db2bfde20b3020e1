// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the port set up in its order, the address list filled, nothing sent, and a port that
// will not open reported once while the panel carries on.

#include <gtest/gtest.h>

#include "crate/message.hpp"
#include "crate/texts.hpp"

#include <string>
#include <vector>

#include "crate/texts.hpp"
#include "fakes/fake_port.hpp"
#include "fakes/fake_toolkit.hpp"
#include "line/port_failure.hpp"
#include "window/startup.hpp"

namespace zmk7::test {
namespace {

// Runs FormLoad against a fake toolkit and a fake port that logs its calls in ops, then compares
// the whole log, so an extra, missing or reordered call fails. The log starts with the query
// whether the port is open, then ClosePort if it was, then the sequence below. PortFailure repeats
// the start-up with an open that fails, once per kind of error. The last tests check the failure
// texts directly, without a port or toolkit.
const std::vector<std::string> kOpenSequence = {
    "CommPort=1", "Settings=4800,N,8,1", "InputLen=120", "OpenPort", "InputMode=0",
};

// Sixteen entries in plain decimal, "0" to "15", with no leading zeros.
std::vector<std::string> Addresses() {
    std::vector<std::string> list;
    for (int n = 0; n <= 15; ++n) list.push_back(std::to_string(n));
    return list;
}

// Members are built in the order written, and the port takes the toolkit, so the toolkit has to
// stay first.
struct StartupTest : ::testing::Test {
    FakeToolkit toolkit;
    FakePort port{toolkit};
};

TEST_F(StartupTest, ClosedPortIsSetUpInOrderAndNothingIsSent) {
    FormLoad(toolkit, toolkit, port);
    std::vector<std::string> expected = {"PortOpen?"};
    expected.insert(expected.end(), kOpenSequence.begin(), kOpenSequence.end());
    EXPECT_EQ(port.ops, expected);
    EXPECT_TRUE(port.open);
    EXPECT_EQ(port.written, "");
    // Counted apart from written, so an attempt to write before the port was open would show up
    // here as well.
    EXPECT_EQ(port.writes_while_closed, 0);
    EXPECT_TRUE(toolkit.messages.empty());
}

TEST_F(StartupTest, PortFoundOpenIsClosedFirst) {
    port.open = true;
    FormLoad(toolkit, toolkit, port);
    // The close has to come before the settings; after it the sequence is the same as for a port
    // found closed.
    std::vector<std::string> expected = {"PortOpen?", "ClosePort"};
    expected.insert(expected.end(), kOpenSequence.begin(), kOpenSequence.end());
    EXPECT_EQ(port.ops, expected);
    EXPECT_EQ(port.written, "");
}

TEST_F(StartupTest, AddressListIsZeroToFifteenAndTheBoxStaysZero) {
    FormLoad(toolkit, toolkit, port);
    EXPECT_EQ(toolkit.address_list, Addresses());
    // Filling the list must not move the selection to another crate.
    EXPECT_EQ(toolkit.address, "0");
}

TEST_F(StartupTest, TouchesNoDisplayLampOrTimer) {
    FormLoad(toolkit, toolkit, port);
    EXPECT_TRUE(toolkit.text_writes.empty());
    EXPECT_TRUE(toolkit.lamp_writes.empty());
    EXPECT_TRUE(toolkit.timer_switches.empty());
    // These are counts, so a sum of 0 means that start-up neither pumped events, nor waited, nor
    // held.
    EXPECT_EQ(toolkit.pumps + toolkit.waits + toolkit.holds, 0);
}

// One row of the parameterised test. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Failure {
    const char* name;
    OpenError error;
    const char* reason;
    const char* remedy;  // a part of the message that tells the operator what to do
};

class PortFailure : public StartupTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(PortFailure, IsReportedOnceWithDeviceReasonAndRemedyAndStartupCompletes) {
    port.device = "/dev/ttyUSB3";
    // The error is set before FormLoad, since the open happens inside it.
    port.open_error = GetParam().error;
    port.open_failure_reason = GetParam().reason;
    FormLoad(toolkit, toolkit, port);

    // An ASSERT, because the next line reads messages[0] and must not be reached with an empty
    // list.
    ASSERT_EQ(toolkit.messages.size(), 1u);
    const FakeToolkit::Message& message = toolkit.messages[0];
    EXPECT_EQ(message.buttons, MessageButtons::Ok);
    EXPECT_EQ(message.title, texts::kPortFailureTitle);
    EXPECT_NE(message.text.find("/dev/ttyUSB3"), std::string::npos) << message.text;
    EXPECT_NE(message.text.find(GetParam().reason), std::string::npos) << message.text;
    EXPECT_NE(message.text.find(GetParam().remedy), std::string::npos) << message.text;
    // The rest of start-up has run, and run first: the list is full behind the message.
    EXPECT_EQ(port.ops.back(), "InputMode=0");
    EXPECT_EQ(toolkit.address_list, Addresses());
    EXPECT_EQ(port.written, "");
}

// NotFound has two rows because its one message offers two remedies, the --port option and the
// Port menu, and a row checks a single fragment.
INSTANTIATE_TEST_SUITE_P(
    Errors, PortFailure,
    ::testing::Values(Failure{"Missing", OpenError::NotFound, "No such file or directory", "--port"},
                      Failure{"MissingNamesTheMenu", OpenError::NotFound, "No such file or directory",
                              "v nabídce Port..."},
                      Failure{"PermissionDenied", OpenError::PermissionDenied, "Permission denied", "dialout"},
                      Failure{"Busy", OpenError::Busy, "Device or resource busy", "jiný program"},
                      Failure{"Other", OpenError::Other, "Input/output error", "Zkontrolujte"}),
    [](const auto& row) { return std::string(row.param.name); });

// A busy port's remedy names the program that holds it when its lock tells; without that it says what it always did.
TEST(PortFailureText, ABusyPortNamesItsHolderWhenKnown) {
    const std::string held =
        SourceText(PortFailureText("/dev/ttyS0", {OpenError::Busy, "Device busy", 0, "PID 1234, minicom"}));
    // The blank lines on both sides are part of the search: the remedy must be a paragraph of its
    // own with the holder in brackets before the full stop.
    EXPECT_NE(held.find("\n\nPort používá jiný program (PID 1234, minicom). Ukončete ho.\n\n"), std::string::npos)
        << held;
    const std::string unknown = SourceText(PortFailureText("/dev/ttyS0", {OpenError::Busy, "Device busy", 0, {}}));
    // With no holder the full stop follows "program" directly, so empty brackets would fail the
    // test.
    EXPECT_NE(unknown.find("\n\nPort používá jiný program. Ukončete ho.\n\n"), std::string::npos) << unknown;
    // The text for a broadcast that could not be sent takes the same failure record and must name
    // the holder too.
    const std::string broadcast =
        SourceText(BroadcastNotSentText("*SDOWN*", "/dev/ttyS0", {OpenError::Busy, "", 0, "PID 7, cu"}));
    EXPECT_NE(broadcast.find("(PID 7, cu)"), std::string::npos) << broadcast;
    // A holder says nothing about a port that is not busy.
    EXPECT_EQ(SourceText(PortFailureText("/dev/ttyS0", {OpenError::NotFound, "gone", 0, "PID 7, cu"})).find("PID"),
              std::string::npos);
}

// The search compares bytes, so the accented letters match only if the text uses the same encoding
// as these literals.
TEST(PortFailureText, IsCzechUtf8) {
    const std::string text =
        SourceText(PortFailureText("/dev/ttyS0", {OpenError::PermissionDenied, "Permission denied", 0, {}}));
    EXPECT_NE(text.find("Sériový port /dev/ttyS0 nelze otevřít (Permission denied)."), std::string::npos) << text;
    EXPECT_NE(text.find("skupiny dialout"), std::string::npos);
    EXPECT_NE(text.find("znovu se přihlaste"), std::string::npos);
}

}  // namespace
}  // namespace zmk7::test
