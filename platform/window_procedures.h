#pragma once
// The procedures a Windows program exports by name: the window procedure of
// its main window's class and the dialog procedures of its dialogs. The
// program's Windows entry file defines the exported functions (forwarding to
// the common procedures below) and binds them here, by class name and by
// dialog resource name, before any window exists; the window system then
// registers the class with it and the dialogs run through them, so the
// exported functions are the ones really called. The types are those of the
// system's procedures (window, message, wParam, lParam -> result), spelt
// without its headers. Built on Windows only; nothing on other platforms
// needs or links them.
#include <cstdint>
#include <string_view>

namespace hestara::platform {

using WindowProcedure = std::intptr_t (*)(void* window, std::uint32_t message, std::uintptr_t wParam,
                                          std::intptr_t lParam);

// The window system's procedure for the windows of its classes.
std::intptr_t CommonWindowProcedure(void* window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam);
// The dialogs' procedure: every dialog built from a DialogRequest.
std::intptr_t CommonDialogProcedure(void* dialog, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam);

// The class's windows use procedure (which must forward to
// CommonWindowProcedure); bound before the class is first registered.
void BindWindowProcedure(std::string_view className, WindowProcedure procedure);
// The dialog of that resource name runs through procedure (which must
// forward to CommonDialogProcedure).
void BindDialogProcedure(std::string_view resource, WindowProcedure procedure);

}  // namespace hestara::platform
