// The main window's menu bar, the tray's events and popup commands, and the
// test dialogs with what their answers mean.
#include <charconv>
#include <cstdlib>

#include "brevlin/program/dialog_resources.h"
#include "brevlin/program/main_window.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/string_ids.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/strings/settings_keys.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr int kDialogCancelled = -1;
constexpr int kPresetDimOk = 1;
constexpr int kPresetDimCancel = 2;
constexpr std::uint32_t kBannerMs = 2000;
constexpr int kBannerIcon = 1;  // the program's icon resource
constexpr std::size_t kFieldChars = 2;  // the dialogs read at most two characters of an edit

// The leading number of at most the first two characters, in the base; 0
// when there is none (as the dialogs read their edits).
unsigned LeadingNumber(std::string_view text, int base) {
  text = text.substr(0, kFieldChars);
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value, base);
  return value;
}

bool IsPlainFunction(std::uint32_t id) {
  switch (id - kMenuFunctionFirst) {
    case hestara::kFnAllUnitsOff:
    case hestara::kFnAllLightsOn:
    case hestara::kFnOn:
    case hestara::kFnOff:
    case hestara::kFnAllLightsOff:
    case hestara::kFnHailRequest:
    case hestara::kFnHailAcknowledge:
    case hestara::kFnStatusOn:
    case hestara::kFnStatusOff:
    case hestara::kFnStatusRequest: return true;
    default: return false;
  }
}

}  // namespace

int CMainWindow::ProcessMenuMessage(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t id = wParam & 0xFFFF;
  const std::uint8_t house = bUnitCode_ >> 4;
  const std::uint8_t unit = bUnitCode_ & 0x0F;

  if (id >= kMenuHouseFirst && id < kMenuUnitFirst) {
    MoveCheck(checkedHouse_, id);
    bUnitCode_ = static_cast<std::uint8_t>((id - kMenuHouseFirst) << 4 | unit);
    return 1;
  }
  if (id >= kMenuUnitFirst && id < kMenuFunctionFirst) {
    MoveCheck(checkedUnit_, id);
    bUnitCode_ = static_cast<std::uint8_t>(house << 4 | (id - kMenuUnitFirst));
    Queue2(hestara::kAddressHeader, bUnitCode_);
    return 1;
  }
  if (id >= kMenuFunctionFirst && id <= kMenuLast && IsPlainFunction(id)) {
    Queue2(hestara::kFunctionHeader, static_cast<std::uint8_t>(house << 4 | (id - kMenuFunctionFirst)));
    return 1;
  }
  switch (id) {
    // The address is the one selected when the dialog opened.
    case kMenuDim:
    case kMenuBright:
      Brightness([this, id, house](int percent) {
        if (percent == kDialogCancelled) return;
        const std::uint8_t header = static_cast<std::uint8_t>(hestara::StepsToDims(hestara::PercentToSteps(percent)) |
                                                              hestara::kFunctionHeader);
        const std::uint8_t function = id == kMenuDim ? hestara::kFnDim : hestara::kFnBright;
        Queue2(header, static_cast<std::uint8_t>(house << 4 | function),
               static_cast<std::uint8_t>(hestara::PercentToAmount(percent)));
      });
      return 1;
    case kMenuExtendedCode:
      Extended([this, house, unit](int value) {
        if (value == kDialogCancelled) return;
        const auto bytes = hestara::ExtendedCodeBytes(house, unit, static_cast<std::uint32_t>(value));
        queue().QueueMessage(bytes, kTypeStandard);
      });
      return 1;
    case kMenuPresetDim:
    case kMenuPresetDimHigh:
      PresetDim([this](int result, std::uint32_t level) {
        if (result == kPresetDimOk) Queue2(hestara::kFunctionHeader, hestara::PresetDimFunction(level));
      });
      return 1;
    case kMenuExtendedData: return 1;  // offered, but nothing is sent
    case kMenuTray:
      if (lParam == kLeftButtonDown || lParam == kRightButtonDown) {
        tray().Menu();
      } else if (lParam == kLeftButtonDoubleClick) {
        p_.windows.PostCommand(hMainWnd_, kMenuHelp, 0);  // the popup's default item
      }
      return 1;
    case kMenuLaunch:
      if (FindGui() == 0) p_.programs.Start(Text(ids::kGuiProgram), {}, workingDirectory_, false);
      return 1;
    case kMenuHelp: p_.programs.ShowHelp(Text(ids::kHelpFile)); return 1;
    case kMenuClose:
      ProcessClose();
      DestroyMainWindow();
      return 1;
    case kMenuReflection: Reflection(); return 1;
    default: return 0;
  }
}

void CMainWindow::Queue2(std::uint8_t header, std::uint8_t function, std::uint8_t level) {
  const std::uint8_t message[] = {header, function};
  queue().QueueMessage(message, kTypeStandard, level);
}

void CMainWindow::OpenDialog(const hestara::platform::DialogRequest& request,
                             std::function<void(const hestara::platform::DialogAnswer&)> onAnswer) {
  s_.dialogs.OpenDialog(hMainWnd_, request, [this, onAnswer = std::move(onAnswer)](const auto& answer) {
    if (!bClose_ && onAnswer) onAnswer(answer);
  });
}

// The banner (dialog 1): closes itself after 2 s.
void CMainWindow::ShowBanner() {
  hestara::platform::DialogRequest banner;
  banner.resource = kBannerDialog;
  banner.text = "Powerline Communications Interface Loaded Successfully";
  banner.closeAfterMs = kBannerMs;
  banner.iconId = kBannerIcon;
  banner.okLabel.clear();
  OpenDialog(banner, {});
}

// "BRIGHTNESS": the decimal value of at most the edit's first two
// characters, -1 when cancelled.
void CMainWindow::Brightness(std::function<void(int percent)> onResult) {
  hestara::platform::DialogRequest request;
  request.resource = kBrightnessDialog;
  request.title = "Brightness Level";
  request.text = "Brightness Value";
  request.fields = {{102, "%", kFieldChars}};
  OpenDialog(request, [onResult = std::move(onResult)](const auto& answer) {
    if (!answer.accepted || answer.fields.empty()) return onResult(kDialogCancelled);
    onResult(static_cast<int>(LeadingNumber(answer.fields[0], 10)));
  });
}

// "EXTENDED": command + data * 256 from at most two hexadecimal characters
// of each edit, -1 when cancelled. OK on the command moves the focus to the
// data and keeps the dialog open.
void CMainWindow::Extended(std::function<void(int value)> onResult) {
  hestara::platform::DialogRequest request;
  request.resource = kExtendedDialog;
  request.title = "Extended Code";
  request.fields = {{102, "&Command", kFieldChars}, {101, "&Data", kFieldChars}};
  request.okMovesFocus = true;
  OpenDialog(request, [onResult = std::move(onResult)](const auto& answer) {
    if (!answer.accepted || answer.fields.size() < 2) return onResult(kDialogCancelled);
    onResult(static_cast<int>(LeadingNumber(answer.fields[0], 16) + LeadingNumber(answer.fields[1], 16) * 256));
  });
}

// Dialog 2: the reflection mode, saved and applied by reopening the comms
// device; Cancel changes nothing.
void CMainWindow::Reflection() {
  std::int32_t current = 0;
  hestara::platform::GetInt(p_.settings, s_.strings, hestara::kReflectionModeName, "0", &current, 1);
  hestara::platform::DialogRequest request;
  request.resource = kReflectionDialog;
  request.title = "Reflection Mode";
  request.text =
      "Warning: Incorrectly setting the reflection will prevent your software from communicating with the "
      "interface. Change this setting only on the advice of the interface's maker.";
  request.checkBoxId = 100;
  request.checkBoxLabel = "Enable Reflection Mode";
  request.checked = current != 0;
  request.okLabel = "&Ok";
  request.cancelLabel = "&Cancel";
  OpenDialog(request, [this](const auto& answer) {
    if (!answer.accepted) return;
    queue().bReflectionMode = answer.checked;
    hestara::platform::Write(p_.settings, s_.strings, hestara::kReflectionModeName, answer.checked ? "1" : "0");
    link().ReopenCommsDevice();  // the port change without a new port
  });
}

// Dialog 3: 1 with the level (the edit's unsigned value AND 0x1F), 2 when
// cancelled.
void CMainWindow::PresetDim(std::function<void(int result, std::uint32_t value)> onResult) {
  hestara::platform::DialogRequest request;
  request.resource = kPresetDimDialog;
  request.title = "Preset Dim";
  request.fields = {{100, "&Preset Dim Value"}};
  request.cancelLabel = "&Cancel";
  OpenDialog(request, [onResult = std::move(onResult)](const auto& answer) {
    if (!answer.accepted || answer.fields.empty()) return onResult(kPresetDimCancel, 0);
    const std::string& text = answer.fields[0];
    unsigned long parsed = 0;
    std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    onResult(kPresetDimOk, static_cast<std::uint32_t>(parsed & 0x1F));
  });
}

}  // namespace brevlin
