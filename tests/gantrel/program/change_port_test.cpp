// The run-time port change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gantrel/program/msg_interface.h"
#include "tests/gantrel/program/program_fakes.h"

namespace gantrel::program_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using hestara::platform::SerialOpenError;

// Each test begins with a bridge running on COM2 and with the start-up's traces cleared, so the
// journal and the opened names hold just what the change itself did.
class ChangePortTest : public ::testing::Test, public BridgeFixture {
 protected:
  void SetUp() override {
    SetComIndex(settings, 2);
    // The table must be set before Create, since ProbePorts copies present into valid during the
    // start. Ports 4 and 9 are left out so that they are refused by the table. The serial fake
    // does have COM4, so it is the missing table entry that refuses it.
    factory.ports.present = {1, 2, 3, 5};
    bridge = std::make_unique<CMsgInterface>(platform, strings, factory, &shown);
    ASSERT_EQ(bridge->Create(), StartResult::kRunning);
    journal.clear();
    serial.ClearOpenedNames();
  }
  // The byte count covers the terminating zero: "3 COM3" has six characters and is passed with 7.
  // A count of 0 has a meaning of its own, tested further down.
  int Change(const std::string& text) { return bridge->ChangePort(text, static_cast<std::uint32_t>(text.size() + 1)); }
  // Searching backwards from position 0 can match only at the start of a line, so this keeps the
  // "ReopenPort NAME" entries, in journal order.
  std::vector<std::string> Reopens() {
    std::vector<std::string> out;
    for (const auto& l : journal)
      if (l.rfind("ReopenPort", 0) == 0) out.push_back(l);
    return out;
  }
  // Where the page's heading would show the open port.
  struct Shown final : hestara::platform::IPortShown {
    // The view is copied into a string, because the text it points to need not outlive the call.
    void ShowPort(std::string_view port) override { ports.emplace_back(port); }
    std::vector<std::string> ports;
  } shown;
  // Declared last, so it is destroyed first, while the shown-port receiver, the factory and the
  // platform it was given still exist.
  std::unique_ptr<CMsgInterface> bridge;
};

// The heading shows the port the link has open: the configured one at the
// start, the new one after a switch; a refused change shows nothing new.
TEST_F(ChangePortTest, TheOpenPortIsShownAtTheStartAndAfterEachSwitch) {
  EXPECT_THAT(shown.ports, ElementsAre("COM2"));
  EXPECT_EQ(Change("9 COM9"), 0);
  // COM5 passes the port table, unlike COM9 above, and fails at the test open instead. Both ways
  // of refusing must leave the heading alone.
  serial.SetOpenError(5, SerialOpenError::kLocked);
  EXPECT_EQ(Change("5 COM5"), 0);
  EXPECT_THAT(shown.ports, ElementsAre("COM2"));
  EXPECT_EQ(Change("3 COM3"), 1);
  EXPECT_THAT(shown.ports, ElementsAre("COM2", "COM3"));
}

TEST_F(ChangePortTest, AValidFreePortSwitchesTheLinkAndWritesTheSettings) {
  EXPECT_EQ(Change("3 COM3"), 1);
  // The link here is a journal that opens no serial port, so this name can come only from the
  // trial open made before the link is switched.
  EXPECT_THAT(serial.OpenedNames(), ElementsAre("COM3"));  // tested first
  EXPECT_THAT(Reopens(), ElementsAre("ReopenPort COM3"));
  EXPECT_EQ(ComIndex(settings), 3u);
  // The port is stored twice: as the number under "COM_Index" and as decimal text in the default
  // value of the ComPort key.
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\ComPort"), "3");
  EXPECT_EQ(bridge->ConfiguredPort(), 3);
  EXPECT_THAT(Boxes(ui), IsEmpty());
  EXPECT_FALSE(bridge->PortChanging());
}

TEST_F(ChangePortTest, TheTwoReadingsOfTheText) {
  // "COM_Index" takes the leading hexadecimal number, the device the decimal from the sixth character.
  EXPECT_EQ(Change("1a COM3"), 0);  // sixth character on: "M3", not a number: port 0
  EXPECT_THAT(Boxes(ui), ElementsAre("ERROR: COM0 is not a valid com port."));
  ui.ClearBoxes();
  // The leading "1a" is read as hexadecimal 26 and the sixth character is "3", so index 26 is
  // stored while COM3 is opened. The two readings are independent and may disagree.
  EXPECT_EQ(Change("1a  :3"), 1);
  EXPECT_EQ(ComIndex(settings), 0x1Au);
  EXPECT_THAT(Reopens(), ElementsAre("ReopenPort COM3"));
}

// The cases share one bridge, so each must leave index and port at 2 for the next. Two of them
// show no box: asking for the configured port, which succeeds with 1, and index 0 with a valid
// device, which fails with 0.
TEST_F(ChangePortTest, RefusedChangesLeaveEverythingAsItWas) {
  struct Case {
    std::string text;
    SerialOpenError error;
    bool notRs232;
    int result;
    std::string box;  // empty: no box
  };
  const std::vector<Case> cases = {
      {"9 COM9", SerialOpenError::kNone, false, 0, "ERROR: COM9 is not a valid com port."},
      {"4 COM4", SerialOpenError::kNone, false, 0, "ERROR: COM4 is not a valid com port."},  // not found at start-up
      {"0 COM0", SerialOpenError::kNone, false, 0, "ERROR: COM0 is not a valid com port."},
      {"2 COM2", SerialOpenError::kNone, false, 1, ""},  // the configured port
      {"0 COM3", SerialOpenError::kNone, false, 0, ""},  // index 0
      {"5 COM5", SerialOpenError::kLocked, false, 0,
       "Hestara Com Port Change: The Com Port specified is locked.  Please logoff or reboot the machine to unlock it "
       "and try again."},
      {"5 COM5", SerialOpenError::kNotFound, false, 0,
       "Hestara Com Port Change: Hestara: The Com port COM5 is invalid.  Please select another port."},
      {"5 COM5", SerialOpenError::kOther, false, 0,
       "Hestara Com Port Change: Cannot obtain this Com Port for use by Hestara."},
      {"5 COM5", SerialOpenError::kNone, true, 0,
       "Hestara Com Port Change: Cannot obtain this Com Port for use by Hestara."},
  };
  for (const auto& c : cases) {
    // Error and line type are set anew in every round, so a failure chosen for COM5 in one case
    // does not carry over to the next.
    serial.SetOpenError(5, c.error);
    serial.SetRs232(5, !c.notRs232);
    ui.ClearBoxes();
    journal.clear();
    EXPECT_EQ(Change(c.text), c.result) << c.text;
    if (c.box.empty()) {
      EXPECT_THAT(Boxes(ui), IsEmpty()) << c.text;
    } else {
      EXPECT_THAT(Boxes(ui), ElementsAre(c.box)) << c.text;
    }
    EXPECT_THAT(Reopens(), IsEmpty()) << c.text;
    EXPECT_EQ(ComIndex(settings), 2u) << c.text;
    EXPECT_EQ(bridge->ConfiguredPort(), 2) << c.text;
    EXPECT_FALSE(bridge->PortChanging());
  }
}

TEST_F(ChangePortTest, IndexAlreadyStoredSwitchesNothing) {
  SetComIndex(settings, 3);  // written by another program while COM2 is open
  // The comparison is with the stored index, not the open port: 3 equals 3, so the call reports
  // success while the bridge stays on COM2.
  EXPECT_EQ(Change("3 COM3"), 1);
  EXPECT_THAT(Reopens(), IsEmpty());
  EXPECT_THAT(Boxes(ui), IsEmpty());
  EXPECT_EQ(bridge->ConfiguredPort(), 2);
}

TEST_F(ChangePortTest, ByteCountZeroOnlySetsAndClearsTheFlag) {
  // The text names a port that would be accepted, which shows that a zero count keeps it from
  // being used at all. The flag is down again when the call returns.
  EXPECT_EQ(bridge->ChangePort("3 COM3", 0), 1);
  EXPECT_THAT(serial.OpenedNames(), IsEmpty());
  EXPECT_THAT(Reopens(), IsEmpty());
  EXPECT_EQ(ComIndex(settings), 2u);
  EXPECT_FALSE(bridge->PortChanging());
}

TEST_F(ChangePortTest, AFailedReopenKeepsTheNewIndexForTheNextStart) {
  // The factory keeps a plain pointer to the link the bridge owns, which lets the test choose the
  // reopen's result after the start.
  factory.link->reopenResult = -1;
  EXPECT_EQ(Change("3 COM3"), 0);
  EXPECT_THAT(Boxes(ui), ElementsAre("ERROR: Com Port was not able to be changed.  You will need to reboot to have the "
                                    "new settings take effect"));
  // The index is written before the reopen and is not put back when that fails, while the
  // configured port moves on only after a successful switch.
  EXPECT_EQ(ComIndex(settings), 3u);
  EXPECT_EQ(bridge->ConfiguredPort(), 2);
}

TEST_F(ChangePortTest, AFailedIndexWriteStopsBeforeTheSwitch) {
  settings.writable = false;
  EXPECT_EQ(Change("3 COM3"), 0);
  EXPECT_THAT(Reopens(), IsEmpty());
}

TEST_F(ChangePortTest, ATestedPortIsValidWithoutTheProbe) {
  // Port 6 is missing from present, so the probe at the start did not make it valid. It is added
  // directly afterwards, and the serial fake can open it.
  factory.ports.valid.insert(6);  // passed a communications test
  EXPECT_EQ(Change("6 COM6"), 1);
  EXPECT_EQ(bridge->ConfiguredPort(), 6);
}

}  // namespace
}  // namespace gantrel::program_testing
