#pragma once
// The macro file "zorv.mac" in the working directory: one section per macro,
// named by a trigger ("A1", "A1 On") or by the name a client asks for.
//
//   "Type"                 default "Download"; any other value: not of the download type
//   Command00..Command98   one command line each (at most 99 characters); the
//                          first missing key or the value "null" ends the list
//
// A trigger from the power line runs only download-type sections; a client's
// "Macro NAME" runs any. While a client macro or a section that is not of the
// download type runs, the monitor flag is held at 0 and, if it was 1, set back
// with one notice to the "Communications Gateway" window at the end.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gantrel/language/collaborators.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/macros/working_directory.h"
#include "hestara/formats/macro_file.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/window_system.h"

namespace gantrel {

using hestara::kMacroFileName;
using hestara::kGatewayNotice;
using hestara::kMaxMacroFileBytes;
// Macros that run macros nest at most this deep on one thread.
using hestara::kMacroNestedTooDeep;
using hestara::kMaxMacroNesting;

class CMacroFile : public IMacroRunner {
 public:
  // path: the thread this object runs on (the gateway notice is posted to the
  // main thread from the engine's). bMonitor: the monitor flag.
  CMacroFile(ITranslator& translator, ICommsLog& log, hestara::platform::IFileSystem& files,
             hestara::platform::IWindowSystem& windows, std::atomic<std::int32_t>& bMonitor,
             const hestara::GantrelStringTable& strings, WorkingDirectoryFn workingDirectory,
             QueuePath path = QueuePath::kMainThread);

  // lpbData (the triggering function byte) is not used by this program. The
  // lines' requests go to out.
  int ReadMacro(const char* pszCommand, char chSource, const std::uint8_t* lpbData, IRequestSink& out) override;

 private:
  void NotifyGateway();

  ITranslator& translator_;
  ICommsLog& log_;
  hestara::platform::IFileSystem& files_;
  hestara::platform::IWindowSystem& windows_;
  std::atomic<std::int32_t>& bMonitor_;
  const hestara::GantrelStringTable& strings_;
  WorkingDirectoryFn workingDirectory_;
  QueuePath path_;
};

}  // namespace gantrel
