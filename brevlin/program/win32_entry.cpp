// The older bridge's exported procedures on Windows (built into brevlin.exe
// for Windows only; brevlin.def exports them by name): WndProc, the window
// procedure of the main window's class, and the dialog procedures StartUp
// (the banner), Brightness, Extended, Reflection and PresetDim. Each is bound
// before main runs, the window procedure to the main window's class, each
// dialog procedure to its dialog's resource name, so the window system
// registers the class with WndProc and every dialog runs through its own
// procedure; each forwards to the platform's common procedure, which hands
// the messages to the bridge.
#include <cstdint>
#include <string>

#include "brevlin/program/dialog_resources.h"
#include "brevlin/string_ids.h"
#include "hestara/strings/string_table.h"
#include "platform/window_procedures.h"

using hestara::platform::CommonDialogProcedure;
using hestara::platform::CommonWindowProcedure;

extern "C" {

std::intptr_t WndProc(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonWindowProcedure(window, message, wParam, lParam);
}
std::intptr_t StartUp(void* dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonDialogProcedure(dialog, message, wParam, lParam);
}
std::intptr_t Brightness(void* dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonDialogProcedure(dialog, message, wParam, lParam);
}
std::intptr_t Extended(void* dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonDialogProcedure(dialog, message, wParam, lParam);
}
std::intptr_t Reflection(void* dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonDialogProcedure(dialog, message, wParam, lParam);
}
std::intptr_t PresetDim(void* dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return CommonDialogProcedure(dialog, message, wParam, lParam);
}

}  // extern "C"

namespace {

struct Bindings {
  Bindings() {
    const hestara::BrevlinStringTable strings;
    hestara::platform::BindWindowProcedure(strings.Get(brevlin::ids::kMainWindowClass), WndProc);
    hestara::platform::BindDialogProcedure(brevlin::kBannerDialog, StartUp);
    hestara::platform::BindDialogProcedure(brevlin::kBrightnessDialog, Brightness);
    hestara::platform::BindDialogProcedure(brevlin::kExtendedDialog, Extended);
    hestara::platform::BindDialogProcedure(brevlin::kReflectionDialog, Reflection);
    hestara::platform::BindDialogProcedure(brevlin::kPresetDimDialog, PresetDim);
  }
};
const Bindings bindings;

}  // namespace
