#pragma once
// The main window's menu bar "MENU": the test menu that picks a house and a
// unit and sends a function. Described once, as data: Windows builds the
// window's menu from it and the page draws it; the ids are those
// ProcessMenuMessage handles.
#include "platform/menus.h"

namespace brevlin {

const hestara::platform::MenuBar& MainMenuBar();

}  // namespace brevlin
