// The main window's menu bar with its queued bytes, the dialogs' answers, the
// tray's events and popup commands.
#include <optional>
#include <set>

#include "hestara/levels/dim_levels.h"
#include "tests/brevlin/program/main_window_fixture.h"

namespace brevlin::testing {
namespace {

// A dialog's answer in a row: none, OK with fields (and check box), Cancel.
struct Answer {
  enum Kind { kNone, kOk, kCancel } kind = kNone;
  std::vector<std::string> fields;
  bool checked = false;
};
const Answer kNoDialog{};
Answer Ok(std::vector<std::string> fields, bool checked = false) { return {Answer::kOk, std::move(fields), checked}; }
const Answer kCancelled{Answer::kCancel, {}, false};

struct MenuCase {
  const char* name;
  std::vector<std::uint32_t> before;  // menu ids selected first (house, unit)
  std::uint32_t id;
  Answer answer;
  std::vector<Bytes> queued;     // what the id adds to the queue
  std::uint8_t unitCode;         // bUnitCode afterwards
  std::uint32_t checkedHouse;
  std::uint32_t checkedUnit;
};

class MenuTest : public MainWindowFixture {};

TEST_F(MenuTest, EveryMenuIdWithItsQueuedBytes) {
  constexpr std::uint32_t kHouseC = 102, kHouseP = 112, kUnit5 = 117, kUnit16 = 128;
  const MenuCase cases[] = {
      {"house C: checked, nothing sent", {}, kHouseC, kNoDialog, {}, 0x26, kHouseC, kMenuUnit1},
      {"house P", {}, kHouseP, kNoDialog, {}, 0xC6, kHouseP, kMenuUnit1},
      {"device 5 with house C", {kHouseC}, kUnit5, kNoDialog, {{0x04, 0x21}}, 0x21, kHouseC, kUnit5},
      {"device 16 with house A", {}, kUnit16, kNoDialog, {{0x04, 0x6C}}, 0x6C, kMenuHouseA, kUnit16},
      {"device 5 twice: the repeated address is not sent again", {kHouseC, kUnit5}, kUnit5, kNoDialog, {}, 0x21,
       kHouseC, kUnit5},
      {"All Units Off with C", {kHouseC}, 132, kNoDialog, {{0x06, 0x20}}, 0x26, kHouseC, kMenuUnit1},
      {"All Lights On", {kHouseC}, 133, kNoDialog, {{0x06, 0x21}}, 0x26, kHouseC, kMenuUnit1},
      {"On with C", {kHouseC}, 134, kNoDialog, {{0x06, 0x22}}, 0x26, kHouseC, kMenuUnit1},
      {"Off with C", {kHouseC}, 135, kNoDialog, {{0x06, 0x23}}, 0x26, kHouseC, kMenuUnit1},
      {"All Lights Off", {kHouseC}, 138, kNoDialog, {{0x06, 0x26}}, 0x26, kHouseC, kMenuUnit1},
      {"Hail Request", {kHouseC}, 140, kNoDialog, {{0x06, 0x28}}, 0x26, kHouseC, kMenuUnit1},
      {"Hail Acknowledge", {kHouseC}, 141, kNoDialog, {{0x06, 0x29}}, 0x26, kHouseC, kMenuUnit1},
      {"Status On", {kHouseC}, 145, kNoDialog, {{0x06, 0x2D}}, 0x26, kHouseC, kMenuUnit1},
      {"Status Off", {kHouseC}, 146, kNoDialog, {{0x06, 0x2E}}, 0x26, kHouseC, kMenuUnit1},
      {"Status Request", {kHouseC}, 147, kNoDialog, {{0x06, 0x2F}}, 0x26, kHouseC, kMenuUnit1},
      {"Dim 40 with C", {kHouseC}, kMenuDim, Ok({"40"}), {{0x4E, 0x24}}, 0x26, kHouseC, kMenuUnit1},
      {"Bright 100: at most two characters are read (10)", {kHouseC}, kMenuBright, Ok({"100"}), {{0x1E, 0x25}},
       0x26, kHouseC, kMenuUnit1},
      {"Dim 0", {}, kMenuDim, Ok({"0"}), {{0x0E, 0x64}}, 0x66, kMenuHouseA, kMenuUnit1},
      {"Dim with text that is no number: 0 %", {}, kMenuDim, Ok({"x5"}), {{0x0E, 0x64}}, 0x66, kMenuHouseA,
       kMenuUnit1},
      {"Dim cancelled: nothing", {kHouseC}, kMenuDim, kCancelled, {}, 0x26, kHouseC, kMenuUnit1},
      {"Extended Code 3B, data 02 on C5", {kHouseC, kUnit5}, kMenuExtendedCode, Ok({"3B", "02"}),
       {{0x07, 0x27, 0x01, 0x02, 0x3B}}, 0x21, kHouseC, kUnit5},
      {"Extended Code reads two hexadecimal characters", {}, kMenuExtendedCode, Ok({"ffff", "1g"}),
       {{0x07, 0x67, 0x06, 0x01, 0xFF}}, 0x66, kMenuHouseA, kMenuUnit1},
      {"Extended Code cancelled", {}, kMenuExtendedCode, kCancelled, {}, 0x66, kMenuHouseA, kMenuUnit1},
      {"Preset Dim 17", {kHouseC}, kMenuPresetDim, Ok({"17"}), {{0x06, 0x8B}}, 0x26, kHouseC, kMenuUnit1},
      {"Preset Dim (high) 17: the house plays no part", {}, kMenuPresetDimHigh, Ok({"17"}), {{0x06, 0x8B}}, 0x66,
       kMenuHouseA, kMenuUnit1},
      {"Preset Dim 6: 0110 reversed, bit 4 clear", {}, kMenuPresetDim, Ok({"6"}), {{0x06, 0x6A}}, 0x66,
       kMenuHouseA, kMenuUnit1},
      {"Preset Dim 33 taken to 5 bits (1)", {}, kMenuPresetDim, Ok({"33"}), {{0x06, 0x8A}}, 0x66, kMenuHouseA,
       kMenuUnit1},
      {"Preset Dim cancelled", {}, kMenuPresetDim, kCancelled, {}, 0x66, kMenuHouseA, kMenuUnit1},
      {"Extended Data (Analog): nothing", {kHouseC}, kMenuExtendedData, kNoDialog, {}, 0x26, kHouseC, kMenuUnit1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowRig rig;
    rig.Start();
    for (std::uint32_t id : c.before) ASSERT_EQ(rig.window->ProcessMenuMessage(id, 0), 1);
    const std::size_t before = rig.Queued().size();
    if (c.answer.kind == Answer::kOk) rig.dialogs.AnswerOk(c.answer.fields, c.answer.checked);
    if (c.answer.kind == Answer::kCancel) rig.dialogs.AnswerCancel();
    EXPECT_EQ(rig.window->ProcessMenuMessage(c.id, 0), 1);
    const auto all = rig.Queued();
    EXPECT_EQ(std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.queued);
    EXPECT_EQ(rig.window->bUnitCode(), c.unitCode);
    EXPECT_EQ(rig.window->CheckedHouseItem(), c.checkedHouse);
    EXPECT_EQ(rig.window->CheckedUnitItem(), c.checkedUnit);
    // The check marks on the window's menu: one house, one unit.
    EXPECT_EQ(rig.ui.checkedItems(rig.main), (std::set<std::uint32_t>{c.checkedHouse, c.checkedUnit}));
    EXPECT_TRUE(rig.dialogs.answers.empty()) << "the dialog was not shown";
  }
}

TEST_F(MenuTest, TheTrayPopupIsDescribedWithHelpAsItsDefaultAndGoesToTheMainWindow) {
  Start();
  using Items = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(ui.trayMenu(),
            (Items{{kMenuHelp, "Help"}, {kMenuLaunch, "Launch Hestara"}, {0, ""}, {kMenuClose, "Close"}}));
  EXPECT_EQ(ui.trayMenuDefault(), kMenuHelp);
  EXPECT_EQ(ui.trayWindow(), main);
  // The icon's events come to the main window as WM_COMMAND (wParam 216).
  EXPECT_EQ(ui.trayCallback(), kMsgCommand);
}

TEST_F(MenuTest, DimSendsTheLevelIntoTheEventLogAndTheQueuedBytesGoOut) {
  Start();
  window->ProcessMenuMessage(102, 0);
  dialogs.AnswerOk({"40"});
  window->ProcessMenuMessage(kMenuDim, 0);
  Send(kMsgTimer, kHoldQueueTimer);  // the hold ends: the status request goes first
  EXPECT_EQ(window->queue().qQueueBase().back().bLevel, hestara::PercentToAmount(40));
  EXPECT_EQ(dialogs.shown.back().title, "Brightness Level");
  ASSERT_EQ(dialogs.shown.back().fields.size(), 1u);
  EXPECT_EQ(dialogs.shown.back().fields[0].controlId, 102);
}

// The window gets its menu bar; every item of it is an id the menu handles,
// the letters and units in their order with the ids of their codes.
TEST_F(MenuTest, TheMenuBarIsTheOneTheWindowHandles) {
  Start();
  const auto bar = ui.menuBar(main);
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->resource, "MENU");
  ASSERT_EQ(bar->popups.size(), 3u);
  EXPECT_EQ(bar->popups[0].text, "&House Code");
  EXPECT_EQ(bar->popups[1].text, "&Device Codes");
  EXPECT_EQ(bar->popups[2].text, "&Function");
  ASSERT_EQ(bar->popups[0].items.size(), 16u);
  EXPECT_EQ(bar->popups[0].items[0].id, 106u);  // A
  EXPECT_EQ(bar->popups[0].items[2].text, "C");
  EXPECT_EQ(bar->popups[0].items[2].id, 102u);
  EXPECT_EQ(bar->popups[1].items[4].text, "5");
  EXPECT_EQ(bar->popups[1].items[4].id, 117u);
  const auto& functions = bar->popups[2].items;
  ASSERT_EQ(functions.size(), 17u);
  EXPECT_EQ(functions[0].id, 134u);
  EXPECT_EQ(functions[0].text, "&On");
  EXPECT_EQ(functions[15].id, 0u);  // the separator
  EXPECT_EQ(functions[16].id, 220u);
  EXPECT_EQ(ui.windowShown(main), std::optional<bool>(true));
  for (const auto& popup : bar->popups) {
    for (const auto& item : popup.items) {
      SCOPED_TRACE(item.text);
      if (item.id != 0) {
        EXPECT_EQ(window->ProcessMenuMessage(item.id, 0), 1);
      }
    }
  }
}

// A dialog answered later (a page): the bytes go out then, for the address
// selected when it opened; an answer after the close does nothing.
TEST_F(MenuTest, ADialogAnsweredLaterActsOnItsAnswer) {
  Start();
  dialogs.holdAnswers = true;
  window->ProcessMenuMessage(102, 0);  // house C
  const std::size_t before = Queued().size();
  window->ProcessMenuMessage(kMenuPresetDim, 0);
  window->ProcessMenuMessage(112, 0);  // house P meanwhile: Preset Dim has no house
  EXPECT_EQ(Queued().size(), before);
  window->ProcessMenuMessage(kMenuExtendedCode, 0);
  EXPECT_EQ(dialogs.owners.back(), main);
  ASSERT_TRUE(dialogs.AnswerOpen({true, {"17"}, false}));
  ASSERT_TRUE(dialogs.AnswerOpen({true, {"31", "02"}, false}));
  const auto queued = Queued();
  ASSERT_EQ(queued.size(), before + 2);
  EXPECT_EQ(queued[before], (Bytes{0x06, 0x8B}));
  EXPECT_EQ(queued[before + 1], (Bytes{0x07, 0xC7, 0x06, 0x02, 0x31}));
  window->ProcessMenuMessage(kMenuDim, 0);
  window->ProcessClose();
  ASSERT_TRUE(dialogs.AnswerOpen({true, {"40"}, false}));
  EXPECT_TRUE(Queued().empty());  // the close emptied the queue; the late answer added nothing
}

TEST_F(MenuTest, UnknownIdsAreNotHandled) {
  Start();
  for (std::uint32_t id : {0u, 99u, 148u, 215u, 221u, 32771u}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(window->ProcessMenuMessage(id, 0), 0);
  }
  // Only the low 16 bits of wParam count.
  EXPECT_EQ(window->ProcessMenuMessage(0x10000 | 102, 0), 1);
  EXPECT_EQ(window->bUnitCode(), 0x26);
}

TEST_F(MenuTest, TrayEventsAndPopupCommands) {
  Start();
  // Left or right button: the popup, at the cursor, right-aligned, right
  // button, Help its default, a separator before Close.
  using Items = std::vector<std::pair<std::uint32_t, std::string>>;
  using Placement = hestara::platform::IUserInterface::PopupPlacement;
  ui.popups = true;
  for (std::uint32_t mouse : {kLeftButtonDown, kRightButtonDown}) {
    const auto shown = ui.shownPopups().size();
    EXPECT_EQ(window->ProcessMenuMessage(kMenuTray, mouse), 1);
    ASSERT_EQ(ui.shownPopups().size(), shown + 1);
    EXPECT_EQ(ui.shownPopups().back().items,
              (Items{{kMenuHelp, "Help"}, {kMenuLaunch, "Launch Hestara"}, {0, ""}, {kMenuClose, "Close"}}));
    EXPECT_EQ(ui.shownPopups().back().defaultId, kMenuHelp);
    EXPECT_EQ(ui.shownPopups().back().placement, Placement::kRightAlignedRightButton);
  }
  EXPECT_EQ(window->tray().Menu(), 1);
  // Without popup menus (a headless platform) Menu shows nothing and says 0.
  ui.popups = false;
  const auto notices = ui.allNotices().size();
  EXPECT_EQ(window->tray().Menu(), 0);
  EXPECT_EQ(window->ProcessMenuMessage(kMenuTray, kRightButtonDown), 1);
  EXPECT_EQ(ui.allNotices().size(), notices);
  // A double click asks for help, the popup's default item.
  window->ProcessMenuMessage(kMenuTray, kLeftButtonDoubleClick);
  windows.Pump();
  EXPECT_EQ(programs.help(), (std::vector<std::string>{"HSHelp.hlp"}));
  // Launch: the GUI program, shown, unless the GUI runs.
  window->ProcessMenuMessage(kMenuLaunch, 0);
  windows.AddPeer("ZorvGUIClass", "Hestara");
  window->ProcessMenuMessage(kMenuLaunch, 0);
  const auto lines = programs.startedLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Hestara.exe"), 1);
}

TEST_F(MenuTest, CloseFromTheTrayMenuClosesOnceDestroysAndQuits) {
  const auto gui = windows.AddPeer("ZorvGUIClass", "Hestara");
  const auto comms = windows.AddPeer("ZorvClass", "Hestara(TM) Communications");
  Start();
  journal.clear();
  EXPECT_EQ(window->ProcessMenuMessage(kMenuClose, 0), 1);
  // The parts, then the driver told and the device closed; the window's
  // destruction afterwards has nothing left to unregister.
  const Journal expected = {"RemoveAllWindows", "ClearScreenText", "TransferStatusToFile", "ioctl 3",
                            "close device"};
  EXPECT_EQ(journal, expected);
  EXPECT_EQ(devices.CallsWith(hestara::kIoctlRegister).back().input, Bytes(8, 0));
  EXPECT_EQ(ui.TrayIcon(), 0);
  const auto sent = windows.MessagesOf(hestara::fakes::FakeWindowSystem::Kind::kSentCommand);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, gui);
  EXPECT_EQ(sent[0].wParam, kNoticeBridgeState);
  EXPECT_EQ(sent[0].lParam, 0u);
  EXPECT_EQ(windows.MessagesOf(hestara::fakes::FakeWindowSystem::Kind::kSentClose).at(0).to, comms);
  // The default position, 5,5,790,610 on this screen, held inside it.
  EXPECT_EQ(Setting("Com32Position"), "5,5,785,605");
  EXPECT_FALSE(windows.Exists(main));
  EXPECT_EQ(windows.QuitCalls(), 1);
  // Once only.
  window->ProcessClose();
  EXPECT_EQ(windows.MessagesOf(hestara::fakes::FakeWindowSystem::Kind::kSentCommand).size(), 1u);
}

TEST_F(MenuTest, ReflectionModeDialog) {
  Start();
  // OK with the box checked: set, saved, the comms device opened again.
  const auto opens = devices.opens.size();
  dialogs.AnswerOk({}, true);
  window->ProcessMenuMessage(kMenuReflection, 0);
  EXPECT_FALSE(dialogs.shown.back().checked);
  EXPECT_EQ(dialogs.shown.back().checkBoxId, 100);
  EXPECT_TRUE(window->queue().bReflectionMode);
  EXPECT_EQ(Setting("ReflectionMode"), "1");
  EXPECT_EQ(devices.opens.size(), opens + 1);
  // The box opens with the setting; Cancel changes nothing.
  dialogs.AnswerCancel();
  window->ProcessMenuMessage(kMenuReflection, 0);
  EXPECT_TRUE(dialogs.shown.back().checked);
  EXPECT_EQ(Setting("ReflectionMode"), "1");
  EXPECT_EQ(devices.opens.size(), opens + 1);
  // OK with the box cleared.
  dialogs.AnswerOk({}, false);
  window->ProcessMenuMessage(kMenuReflection, 0);
  EXPECT_FALSE(window->queue().bReflectionMode);
  EXPECT_EQ(Setting("ReflectionMode"), "0");
}

}  // namespace
}  // namespace brevlin::testing
