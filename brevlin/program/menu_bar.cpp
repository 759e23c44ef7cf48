/*
 * Builds the main window's menu bar once and hands out the same one afterwards. House, device and
 * most function items carry a protocol code within their id, added to the first id of their group,
 * so a handler can get the code back by subtraction.
 */
#include "brevlin/program/menu_bar.h"

#include <string>

#include "brevlin/program/window_messages.h"
#include "hestara/protocol/codes.h"

namespace brevlin {

namespace {

using hestara::platform::MenuBar;
using hestara::platform::MenuItem;
using hestara::platform::MenuPopup;

hestara::platform::MenuBar Build() {
  MenuPopup houses{"&House Code", {}};
  MenuPopup units{"&Device Codes", {}};
  for (std::size_t i = 0; i < hestara::kCodeOfIndex.size(); ++i) {
    // Labels follow the position, ids follow the code: i = 2 gives "C" and "3", and both ids add
    // kCodeOfIndex[2], not 2.
    const std::uint32_t code = hestara::kCodeOfIndex[i];
    houses.items.push_back({kMenuHouseFirst + code, std::string(1, static_cast<char>('A' + i))});
    units.items.push_back({kMenuUnitFirst + code, std::to_string(i + 1)});
  }
  auto function = [](std::uint8_t code, const char* text) { return MenuItem{kMenuFunctionFirst + code, text}; };
  // Items made by function() carry a protocol code; those written out in braces have ids of their
  // own.
  MenuPopup functions{"&Function",
                      {function(hestara::kFnOn, "&On"),
                       function(hestara::kFnOff, "O&ff"),
                       function(hestara::kFnDim, "&Dim"),
                       function(hestara::kFnBright, "&Bright"),
                       function(hestara::kFnAllLightsOn, "&All Lights On"),
                       function(hestara::kFnAllUnitsOff, "All &Units Off"),
                       function(hestara::kFnAllLightsOff, "All &Lights Off"),
                       {kMenuExtendedCode, "E&xtended Code"},
                       function(hestara::kFnHailRequest, "Hail Re&quest"),
                       function(hestara::kFnHailAcknowledge, "&Hail Acknowledge"),
                       {kMenuPresetDim, "P&reset Dim"},
                       {kMenuExtendedData, "&Extended Data (Analog)"},
                       function(hestara::kFnStatusOn, "Status O&n"),
                       function(hestara::kFnStatusOff, "&Status Off"),
                       function(hestara::kFnStatusRequest, "Status Reques&t"),
                       {0, {}},
                       {kMenuReflection, "Reflection Mode"}}};
  return MenuBar{"MENU", {houses, units, functions}};
}

}  // namespace

const hestara::platform::MenuBar& MainMenuBar() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const MenuBar bar = Build();
  return bar;
}

}  // namespace brevlin
