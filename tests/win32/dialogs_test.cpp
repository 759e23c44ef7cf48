// The drawn dialogs on Windows, driven through real window messages from a
// second thread while the test's thread sits in the modal dialog: the texts
// set into the edits, OK and Cancel pressed, Escape, the focus rule of the
// extended code, the banner closing by itself, a client's copy-data served
// while a dialog is open, a newer dialog replacing an open one; and the
// screen's size.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

using platform::DialogAnswer;
using platform::DialogRequest;
using platform::win32::kDialogClass;

// Shared by the search for a dialog and by the banner test's wait. Both poll against it, so a
// dialog that does not behave ends in a failed check after at most a minute of waiting there.
constexpr auto kDeadline = std::chrono::seconds(60);

// The dialog of that title once it is shown (a banner: title empty), or null.
HWND WaitForDialog(const std::string& title) {
  // The steady clock is used because a change of the system's time must not shorten or stretch the
  // wait.
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    HWND found = FindWindowA(kDialogClass, title.c_str());
    // A window can be found by its title before it is shown. Waiting for visibility keeps the
    // steps from acting on a dialog that is still being built.
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Within one process GetWindowTextA sends WM_GETTEXT, so a call from the driver's thread is
// answered by the thread that owns the window, here from inside the modal loop. Text beyond 511
// characters is cut to fit the buffer.
std::string TextOf(HWND window) {
  char text[512] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Every child window's text, in order.
std::vector<std::string> ChildTexts(HWND dialog) {
  std::vector<std::string> texts;
  // The walk goes through the direct children from the top of the Z-order down. The expected lists
  // in the tests depend on that order.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    texts.push_back(TextOf(child));
  }
  return texts;
}

// Runs the steps on the dialog from another thread while the test's thread
// is in OpenDialog; whatever goes wrong there, the dialog is cancelled in
// the end so the test never hangs.
class Driver {
 public:
  // The title and the steps are moved into the thread's own lambda, so the caller's copies may go.
  // What the steps capture by reference must live until Join returns.
  Driver(std::string title, std::function<void(HWND)> steps)
      : thread_([this, title = std::move(title), steps = std::move(steps)] {
          const HWND dialog = WaitForDialog(title);
          // False after the deadline, and then the steps do not run. Tests check it after Join to
          // tell a missing dialog from a wrong answer.
          found = dialog != nullptr;
          if (dialog) steps(dialog);
        }) {}
  // Destroying a joinable std::thread ends the program, so the join also has to happen when an
  // ASSERT leaves the test early.
  ~Driver() { Join(); }
  void Join() {
    // After the first join the thread is no longer joinable, so the destructor's call following an
    // explicit Join does nothing.
    if (thread_.joinable()) thread_.join();
  }
  // Declared before thread_ because members are initialised in that order: the thread writes this
  // flag and must not start before it exists.
  std::atomic<bool> found{false};

 private:
  std::thread thread_;
};

// Sent, not posted: the call returns once the dialog's thread has handled the click, so a step
// after it sees the result. The low word of wParam is the button's id, the high word the
// notification.
void Press(HWND dialog, int id) { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
// A key as the keyboard gives it: read by the dialog's own loop.
void Key(HWND dialog, WPARAM key) { PostMessageA(dialog, WM_KEYDOWN, key, 0); }

// Sets no cancel label and no check box. The dialog then shows OK as its only button, which the
// Escape case and the control list below rely on.
DialogRequest Brightness() {
  DialogRequest r;
  r.resource = "BRIGHTNESS";
  r.title = "Brightness Level";
  r.text = "Brightness Value";
  r.fields = {{102, "%"}};
  return r;
}

// Has no fields, so its accepted answer carries an empty list and only the check box state. Id 100
// is the check box here but the edit in PresetDim.
DialogRequest Reflection() {
  DialogRequest r;
  r.resource = "2";
  r.title = "Reflection Mode";
  r.text = "Warning: Incorrectly setting the reflection will prevent your software from communicating.";
  r.checkBoxId = 100;
  r.checkBoxLabel = "Enable Reflection Mode";
  r.okLabel = "&Ok";
  r.cancelLabel = "&Cancel";
  return r;
}

DialogRequest PresetDim() {
  DialogRequest r;
  r.resource = "3";
  r.title = "Preset Dim";
  r.fields = {{100, "&Preset Dim Value"}};
  r.cancelLabel = "&Cancel";
  return r;
}

// One run of a form: the request, what the driver's thread does to it, and the answer and log line
// it must give. The expected answer is written as accepted, fields, checked.
struct FormCase {
  const char* name;
  DialogRequest request;
  bool checkedAtStart;
  std::function<void(HWND)> steps;
  DialogAnswer expected;
  // Compared with the whole error stream, so an additional line fails the case as well.
  const char* line;
};

TEST(Win32DialogsTest, AFormAnswersWhatTheUserLeftInIt) {
  const std::vector<FormCase> cases = {
      {"OK with the edit's text", Brightness(), false,
       [](HWND d) {
         SetDlgItemTextA(d, 102, "50");
         Press(d, IDOK);
       },
       {true, {"50"}, false}, "dialog: Brightness Level: OK\n"},
      {"Enter presses the default button", Brightness(), false,
       [](HWND d) {
         // The text is sent and so is in place before Enter is posted; the answer must hold \"7\".
         // The key is posted because a sent one would go straight to the window procedure and
         // bypass the message loop.
         SendMessageA(GetDlgItem(d, 102), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("7"));
         Key(d, VK_RETURN);
       },
       {true, {"7"}, false}, "dialog: Brightness Level: OK\n"},
      {"Escape cancels without a Cancel button", Brightness(), false,
       [](HWND d) {
         // Text is entered first so that the empty field list in the expected answer shows that
         // cancelling drops it.
         SetDlgItemTextA(d, 102, "50");
         Key(d, VK_ESCAPE);
       },
       {false, {}, false}, "dialog: Brightness Level: cancelled\n"},
      {"Cancel drops the edit's text", PresetDim(), false,
       [](HWND d) {
         SetDlgItemTextA(d, 100, "17");
         Press(d, IDCANCEL);
       },
       {false, {}, false}, "dialog: Preset Dim: cancelled\n"},
      {"the check box as left at OK", Reflection(), false,
       [](HWND d) {
         // BM_SETCHECK sets the state directly without a click, so the result does not depend on
         // what the box showed before.
         SendMessageA(GetDlgItem(d, 100), BM_SETCHECK, BST_CHECKED, 0);
         Press(d, IDOK);
       },
       {true, {}, true}, "dialog: Reflection Mode: OK\n"},
      {"the check box opens as asked", Reflection(), true, [](HWND d) { Press(d, IDOK); }, {true, {}, true},
       "dialog: Reflection Mode: OK\n"},
      {"the check box cleared", Reflection(), true,
       [](HWND d) {
         SendMessageA(GetDlgItem(d, 100), BM_SETCHECK, BST_UNCHECKED, 0);
         Press(d, IDOK);
       },
       {true, {}, false}, "dialog: Reflection Mode: OK\n"},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream errors;
    // A new object and stream for each case keep the log to that case's single line.
    platform::win32::Win32Dialogs dialogs(&errors);
    // The cases are const, so the starting check state goes into a copy.
    DialogRequest request = c.request;
    request.checked = c.checkedAtStart;
    std::vector<DialogAnswer> answers;
    // Must start before OpenDialog, which blocks this thread until the dialog has closed.
    Driver driver(request.title, c.steps);
    dialogs.OpenDialog(0, request, [&](const DialogAnswer& a) { answers.push_back(a); });
    // The answer came before OpenDialog returned.
    driver.Join();
    ASSERT_TRUE(driver.found) << "the dialog did not come up";
    // Fatal on purpose: the lines below index the first answer, and a second answer would be an
    // error too.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].accepted, c.expected.accepted);
    EXPECT_EQ(answers[0].fields, c.expected.fields);
    EXPECT_EQ(answers[0].checked, c.expected.checked);
    EXPECT_EQ(errors.str(), c.line);
    // Several cases share a title. A dialog left behind would be found by the next case's driver
    // in place of its own.
    EXPECT_EQ(FindWindowA(kDialogClass, request.title.c_str()), nullptr) << "the dialog is still there";
  }
}

TEST(Win32DialogsTest, TheDialogShowsTheRequestsTextsAndControls) {
  struct Shown {
    std::string caption;
    std::vector<std::string> texts;
    bool hasCancel = false;
    bool hasCheckBox = false;
    LONG style = 0;
  };
  // Texts are listed in the children's order, with an empty string for an edit nobody has filled.
  // Ampersands stay in, since the window text keeps the mnemonic marker.
  const std::vector<std::pair<DialogRequest, Shown>> cases = {
      {Brightness(), {"Brightness Level", {"Brightness Value", "%", "", "&OK"}, false, false}},
      {PresetDim(), {"Preset Dim", {"&Preset Dim Value", "", "&Cancel", "&OK"}, true, false}},
      {Reflection(),
       {"Reflection Mode",
        {Reflection().text, "Enable Reflection Mode", "&Cancel", "&Ok"},
        true,
        true}},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(request.title);
    std::ostringstream ignored;
    platform::win32::Win32Dialogs quiet(&ignored);
    Shown seen;
    // The driver's thread fills seen while this one is in the dialog. It is read only after Join,
    // which makes those writes visible here.
    Driver driver(request.title, [&seen](HWND d) {
      seen.caption = TextOf(d);
      seen.texts = ChildTexts(d);
      seen.hasCancel = GetDlgItem(d, IDCANCEL) != nullptr;
      // Finding id 100 is not enough, as PresetDim gives it to an edit. The low four style bits
      // hold a button's type, so they must say automatic check box.
      seen.hasCheckBox = GetDlgItem(d, 100) != nullptr && (GetWindowLongA(GetDlgItem(d, 100), GWL_STYLE) & 0xF) ==
                                                              BS_AUTOCHECKBOX;
      seen.style = GetWindowLongA(d, GWL_STYLE);
      // Sent even where there is no Cancel button, because OpenDialog returns only once the dialog
      // closes.
      Press(d, IDCANCEL);
    });
    quiet.OpenDialog(0, request, {});
    driver.Join();
    ASSERT_TRUE(driver.found);
    EXPECT_EQ(seen.caption, want.caption);
    EXPECT_EQ(seen.texts, want.texts);
    EXPECT_EQ(seen.hasCancel, want.hasCancel);
    EXPECT_EQ(seen.hasCheckBox, want.hasCheckBox);
    // WS_CAPTION is made of two bits, border and dialog frame. Comparing with the whole mask keeps
    // a plain border from passing as a caption.
    EXPECT_EQ(seen.style & WS_CAPTION, WS_CAPTION);
  }
}

TEST(Win32DialogsTest, OkOnTheCommandMovesTheFocusToTheDataAndOkThereAnswers) {
  DialogRequest request;
  request.resource = "EXTENDED";
  request.title = "Extended Code";
  // The answer follows this order, not the ids: 102 comes first, so the command \"31\" precedes
  // the data \"A5\".
  request.fields = {{102, "&Command"}, {101, "&Data"}};
  request.okMovesFocus = true;
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  std::vector<DialogAnswer> answers;
  HWND focusAfterFirstOk = nullptr;
  HWND dataEdit = nullptr;
  bool openAfterFirstOk = false;
  Driver driver(request.title, [&](HWND d) {
    dataEdit = GetDlgItem(d, 101);
    SetDlgItemTextA(d, 102, "31");
    Press(d, IDOK);  // the focus was on the command: it moves on
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the structure's size is filled in beforehand.
    info.cbSize = sizeof info;
    // GetFocus reports only the calling thread's focus, so the driver asks about the dialog's
    // thread. Should the call fail, the handle stays null and the comparison with the data edit
    // fails.
    if (GetGUIThreadInfo(GetWindowThreadProcessId(d, nullptr), &info)) focusAfterFirstOk = info.hwndFocus;
    openAfterFirstOk = IsWindow(d) && IsWindowVisible(d);
    // Set only now: had the first OK answered, the data would be missing.
    SetDlgItemTextA(d, 101, "A5");
    Press(d, IDOK);
  });
  dialogs.OpenDialog(0, request, [&](const DialogAnswer& a) { answers.push_back(a); });
  driver.Join();
  ASSERT_TRUE(driver.found);
  EXPECT_TRUE(openAfterFirstOk);
  EXPECT_EQ(focusAfterFirstOk, dataEdit);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].accepted);
  EXPECT_EQ(answers[0].fields, (std::vector<std::string>{"31", "A5"}));
}

// The same two fields as above but without okMovesFocus: a single OK must answer. The untouched
// data edit still takes its place in the list, as an empty string.
TEST(Win32DialogsTest, WithoutTheFocusRuleOkOnTheFirstFieldAnswers) {
  DialogRequest request;
  request.resource = "EXTENDED";
  request.title = "Two Fields";
  request.fields = {{102, "&Command"}, {101, "&Data"}};
  std::vector<DialogAnswer> answers;
  Driver driver(request.title, [](HWND d) {
    SetDlgItemTextA(d, 102, "31");
    Press(d, IDOK);
  });
  std::ostringstream errors;
  platform::win32::Win32Dialogs quiet(&errors);
  quiet.OpenDialog(0, request, [&](const DialogAnswer& a) { answers.push_back(a); });
  driver.Join();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].accepted);
  EXPECT_EQ(answers[0].fields, (std::vector<std::string>{"31", ""}));
}

TEST(Win32DialogsTest, TheBannerIsCentredWithItsIconAndClosesByItself) {
  DialogRequest banner;
  banner.resource = "1";
  banner.text = "Powerline Communications Interface Loaded Successfully";
  banner.closeAfterMs = 300;
  banner.iconId = 1;
  // The default label is not empty, as Brightness gets its OK button without setting one. Clearing
  // it leaves the banner with just its icon and text.
  banner.okLabel.clear();
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  std::vector<DialogAnswer> answers;
  // Set by the test's thread and polled by the driver's, hence atomic.
  std::atomic<bool> answered{false};
  std::atomic<bool> forced{false};
  RECT box{};
  std::vector<std::string> texts;
  LONG style = 0;
  bool hasIcon = false;
  Driver driver("", [&](HWND d) {
    GetWindowRect(d, &box);
    texts = ChildTexts(d);
    style = GetWindowLongA(d, GWL_STYLE);
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      // The type bits pick out an icon control, and STM_GETICON returns null when no icon was
      // loaded into it. Both must hold for the icon to count.
      if ((GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
          SendMessageA(c, STM_GETICON, 0, 0) != 0) {
        hasIcon = true;
      }
    }
    // Only if its timer never comes: the test must not hang.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Waits for the answer without touching the banner, so that the close can only be its own
    // unless the deadline passes.
    while (!answered && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!answered) {
      forced = true;
      PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    }
  });
  dialogs.OpenDialog(0, banner, [&](const DialogAnswer& a) {
    answers.push_back(a);
    answered = true;
  });
  // Set again after OpenDialog returns: if the callback was not called, the driver would otherwise
  // wait out the full deadline before Join could finish.
  answered = true;
  driver.Join();
  ASSERT_TRUE(driver.found) << "the banner did not come up";
  EXPECT_FALSE(forced) << "the banner did not close by itself";
  ASSERT_EQ(answers.size(), 1u);
  // Closing by the timer counts as accepted, unlike Escape or Cancel.
  EXPECT_TRUE(answers[0].accepted);
  EXPECT_EQ(texts, (std::vector<std::string>{"", banner.text}));
  EXPECT_TRUE(hasIcon);
  EXPECT_NE(style & WS_CAPTION, WS_CAPTION) << "the banner has a caption";
  const int centreX = (box.left + box.right) / 2;
  const int centreY = (box.top + box.bottom) / 2;
  // Two pixels allow for the halves being rounded down. On a screen 1920 wide, a box from 809 to
  // 1110 has its centre at 959 against 960.
  EXPECT_NEAR(centreX, GetSystemMetrics(SM_CXSCREEN) / 2, 2);
  EXPECT_NEAR(centreY, GetSystemMetrics(SM_CYSCREEN) / 2, 2);
  EXPECT_EQ(errors.str(), "dialog: banner: " + banner.text + "\n");
}

// A window whose menu command opens a dialog, as the older bridge's does;
// it records which of its handlers runs when, and how deep.
class DialogWindow : public platform::IWindowHandler {
 public:
  // Keeps references only, so the window system and the dialogs must outlive this handler.
  DialogWindow(platform::IWindowSystem& windows, platform::IDialogs& dialogs) : windows_(windows), dialogs_(dialogs) {}
  std::vector<std::string> events;
  // The most handlers that were on the stack at once; 2 means one ran inside another's dialog.
  int deepest = 0;
  std::function<void()> whileOpen;

  std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    Enter enter(*this);
    // The bytes come with a length and no terminator, so the string is built from the range. The
    // suffix records that a command was still waiting in its dialog.
    events.push_back("copy-data " + std::string(data.begin(), data.end()) + (inCommand_ ? " in the dialog" : ""));
    // A reply derived from the code shows that it came from this handler: code 3 gives 1003.
    return code + 1000;
  }
  void OnCommand(std::uint32_t wParam, std::uint32_t) override {
    Enter enter(*this);
    inCommand_ = true;
    events.push_back("command " + std::to_string(wParam));
    DialogRequest request = PresetDim();
    // The command's number goes into the title so that each driver can find its own dialog when
    // two are in play.
    request.title = "Preset Dim " + std::to_string(wParam);
    // Called before OpenDialog returns, so in the log the answer precedes this command's \"done\".
    dialogs_.OpenDialog(0, request, [this, wParam](const DialogAnswer& a) {
      events.push_back("answer " + std::to_string(wParam) + (a.accepted ? " accepted" : " cancelled"));
    });
    events.push_back("command " + std::to_string(wParam) + " done");
    inCommand_ = false;
    // Ends the window system's Run once the dialog is over; without it the test would stay in the
    // message loop.
    windows_.Quit(0);
  }

 private:
  // Counts a handler in and out by scope, so the depth is right again however the handler is left.
  struct Enter {
    explicit Enter(DialogWindow& w) : w_(w) {
      if (++w_.depth_ > w_.deepest) w_.deepest = w_.depth_;
    }
    ~Enter() { --w_.depth_; }
    DialogWindow& w_;
  };
  platform::IWindowSystem& windows_;
  platform::IDialogs& dialogs_;
  int depth_ = 0;
  bool inCommand_ = false;
};

TEST(Win32DialogsTest, AClientsCopyDataIsServedWhileADialogIsOpen) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  DialogWindow handler(*windows, dialogs);
  // The process id keeps the title apart from that of another run of the tests at the same time.
  const std::string title = "DialogTestWindow " + std::to_string(GetCurrentProcessId());
  const platform::WindowHandle window = windows->OpenWindow("HestaraDialogTestClass", title, handler);
  ASSERT_NE(window, 0u);
  DWORD_PTR reply = 0;
  LRESULT sent = 0;
  // A client on another thread sends while the dialog waits for the user.
  Driver client("Preset Dim 142", [&](HWND d) {
    const char text[] = "A1 On";
    // The length leaves out the terminating null: 6 bytes of array less 1 gives 5. The const_cast
    // is needed only because the structure's pointer is not const.
    COPYDATASTRUCT copy{3, static_cast<DWORD>(sizeof text - 1), const_cast<char*>(text)};
    // Blocks until the window's thread replies, which it can do only from inside the open dialog's
    // loop. The 30-second limit turns a dialog that does not serve messages into a failed check
    // rather than a hang.
    sent = SendMessageTimeoutA(platform::win32::ToHwnd(window), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                               SMTO_NORMAL, 30000, &reply);
    Press(d, IDCANCEL);
  });
  // Posted before Run starts, so the command is handled by the loop and the dialog opens inside
  // it.
  ASSERT_TRUE(windows->PostCommand(window, 142, 0));
  windows->Run();
  client.Join();
  ASSERT_TRUE(client.found);
  EXPECT_NE(sent, 0);
  EXPECT_EQ(reply, 1003u);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"command 142", "copy-data A1 On in the dialog",
                                                      "answer 142 cancelled", "command 142 done"}));
  EXPECT_EQ(handler.deepest, 2) << "the copy-data ran inside the command's dialog, once";
  windows->DestroyWindow(window);
}

TEST(Win32DialogsTest, ANewerDialogReplacesTheOpenOneWhichAnswersFirst) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  DialogWindow handler(*windows, dialogs);
  const std::string title = "DialogTestWindow2 " + std::to_string(GetCurrentProcessId());
  const platform::WindowHandle window = windows->OpenWindow("HestaraDialogTestClass", title, handler);
  ASSERT_NE(window, 0u);
  // This driver simply waits at first: its dialog appears only after the other one has posted
  // command 143.
  Driver second("Preset Dim 143", [](HWND d) {
    SetDlgItemTextA(d, 100, "5");
    Press(d, IDOK);
  });
  // Leaves its dialog open and only posts the next command. The loop of dialog 142 picks that up,
  // so the second OnCommand runs nested in the first.
  Driver first("Preset Dim 142", [&](HWND) { windows->PostCommand(window, 143, 0); });
  ASSERT_TRUE(windows->PostCommand(window, 142, 0));
  windows->Run();
  first.Join();
  second.Join();
  ASSERT_TRUE(first.found);
  ASSERT_TRUE(second.found);
  // The old dialog answers while the new one is being opened, ahead of the new one's own answer.
  // The calls then unwind from the inside, so 143 is done before 142.
  EXPECT_EQ(handler.events, (std::vector<std::string>{"command 142", "command 143", "answer 142 cancelled",
                                                      "answer 143 accepted", "command 143 done",
                                                      "command 142 done"}));
  EXPECT_EQ(FindWindowA(kDialogClass, "Preset Dim 142"), nullptr);
  windows->DestroyWindow(window);
}

// A window that closes for good when asked, with a dialog open over it.
class ClosingOwner : public platform::IWindowHandler {
 public:
  ClosingOwner(platform::IWindowSystem& windows, platform::IDialogs& dialogs) : windows_(windows), dialogs_(dialogs) {}
  // Set by the test after OpenWindow, since the handler must exist before the window does. It
  // becomes the dialog's owner and is zeroed once the window is destroyed.
  platform::WindowHandle self = 0;
  std::vector<DialogAnswer> answers;
  std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnCommand(std::uint32_t, std::uint32_t) override {
    dialogs_.OpenDialog(self, Brightness(), [this](const DialogAnswer& a) { answers.push_back(a); });
    windows_.Quit(0);
  }
  void OnClose() override {
    // Runs while OnCommand is still inside OpenDialog. That call must return with an answer
    // although its owner is gone, or Quit is not reached.
    windows_.DestroyWindow(self);
    self = 0;
  }

 private:
  platform::IWindowSystem& windows_;
  platform::IDialogs& dialogs_;
};

TEST(Win32DialogsTest, ADialogWhoseOwnerClosesAnswersAsCancelled) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  ClosingOwner owner(*windows, dialogs);
  const std::string title = "ClosingOwner " + std::to_string(GetCurrentProcessId());
  owner.self = windows->OpenWindow("HestaraDialogTestClass", title, owner);
  ASSERT_NE(owner.self, 0u);
  // Taken beforehand and captured by value, because OnClose zeroes self on the test's thread while
  // the driver uses the handle.
  const HWND window = platform::win32::ToHwnd(owner.self);
  Driver closer(Brightness().title, [window](HWND d) {
    SetDlgItemTextA(d, 102, "50");
    // The close goes to the owner, not to the dialog. Nobody presses anything in the dialog, so
    // the cancelled answer can come only from the owner going away.
    PostMessageA(window, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(windows->PostCommand(owner.self, 136, 0));
  windows->Run();
  closer.Join();
  ASSERT_TRUE(closer.found);
  ASSERT_EQ(owner.answers.size(), 1u);
  EXPECT_FALSE(owner.answers[0].accepted);
  EXPECT_TRUE(owner.answers[0].fields.empty());
  EXPECT_EQ(errors.str(), "dialog: Brightness Level: cancelled\n");
  // Shows that OnClose really ran, and that the dialog was not cancelled for some other reason.
  EXPECT_EQ(owner.self, 0u);
}

TEST(Win32UserInterfaceTest, TheScreenIsTheSystemsLessTheTaskBar) {
  std::ostringstream errors;
  platform::win32::Win32UserInterface ui(&errors);
  const auto screen = ui.Screen();
  EXPECT_GT(screen.fullScreenWidth, 0);
  // An upper bound and not an equality, because a task bar at the side of the screen takes from
  // the width.
  EXPECT_LE(screen.fullScreenWidth, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(screen.fullScreenHeight, 0);
  EXPECT_EQ(screen.captionHeight, GetSystemMetrics(SM_CYCAPTION));
  // With the caption it is at most the screen: a window of that size fits.
  EXPECT_LE(screen.fullScreenHeight + screen.captionHeight, GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace
}  // namespace hestara::win32_tests
