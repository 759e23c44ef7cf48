#pragma once
// The macro file "zorv.mac" in the working directory as the older bridge
// runs it (the format: hestara/formats/macro_file.h). A trigger from the
// power line runs only download-type sections, any section with an RV20T; a
// client's "Macro NAME" runs any. A client's lines are sent, a triggered
// section's by its type (download type sent, other recorded only). The
// triggering function byte of an On/Off goes to the event log. While the
// section has a "Suspend" key other than "null", a line runs only when its
// last three characters read as a number above 0. While a client macro or a
// section that is not of the download type runs, the monitor flag is held at
// 0 and, if it was 1, set back with one notice to the "Communications
// Gateway" window at the end. The file is read anew at every run.
//
// One thread: the main window's loop.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

using hestara::kGatewayNotice;

struct MacroFileServices {
  hestara::platform::IFileSystem& files;
  hestara::platform::ISettingsStore& settings;  // the working directory
  hestara::platform::IWindowSystem& windows;    // the gateway notice
  const hestara::BrevlinStringTable& strings;
  IScreenText& screen;
  IMessageQueue& queue;  // the interface model
  IEventLog& eventLog;
  std::atomic<std::int32_t>& bMonitor;  // the monitor flag the client requests set
};

class CMacroFile final : public IMacroRunner {
 public:
  CMacroFile(ITranslator& translator, const MacroFileServices& services) : translator_(translator), s_(services) {}

  int ReadMacro(std::string_view name, char chSource, const std::uint8_t* lpbData) override;
  // 1 when the section has a "Suspend" key whose value is not "null".
  int CheckPending(std::string_view pszMacTag);

 private:
  void NotifyGateway();

  ITranslator& translator_;
  MacroFileServices s_;
  int nesting_ = 0;  // macros running macros
};

}  // namespace brevlin
