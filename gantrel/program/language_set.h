#pragma once
// The command language of one thread: its translator, macro file, "Dim To"
// pass and delayed lines, and the sink that queues their requests on that
// thread's path. The main thread's set queues with QueueMessage; the input
// thread's (inside the protocol engine) with QueueMessageFromEngine, posts its
// help and scheduler hand-offs to the main loop, and is what the receive path
// (decoding, the status queries of two-way devices) translates with. Both are
// built by MakeLanguageSet, so a thread can only get a set made for it.
#include <atomic>
#include <cstdint>
#include <memory>

#include "gantrel/language/adjust_dim_commands.h"
#include "gantrel/language/collaborators.h"
#include "gantrel/language/relative_delay_file.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/language/translator.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "bridge_common/settings_reader.h"
#include "gantrel/macros/macro_file.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"

namespace gantrel {

class StatusStore;

struct LanguageSetServices {
  const hestara::platform::Platform& platform;
  const hestara::GantrelStringTable& strings;
  ICommandQueue& queue;
  ICommsLog& log;
  bridge_common::ISettingReader& settings;
  StatusStore& status;
  std::atomic<std::int32_t>& bMonitor;
  hestara::platform::WindowHandle mainWindow;
};

class CLanguageSet {
 public:
  CLanguageSet(QueuePath path, const LanguageSetServices& services);
  CLanguageSet(const CLanguageSet&) = delete;
  CLanguageSet& operator=(const CLanguageSet&) = delete;

  QueuePath Path() const { return sink_.Path(); }
  ITranslator& Translator() { return translator_; }
  IMacroRunner& Macros() { return macros_; }
  IRequestSink& Requests() { return sink_; }
  // A line of this thread, its requests queued on this thread's path.
  int Translate(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator) {
    return translator_.TranslateCommandLine(pszCommand, chType, bAdjust, pszMacInitiator, sink_);
  }

 private:
  std::unique_ptr<IHelpViewer> help_;
  CQueueSink sink_;
  CTranslator translator_;
  CMacroFile macros_;
  CDimAdjuster dims_;
  CRelativeDelay delays_;
};

std::unique_ptr<CLanguageSet> MakeLanguageSet(QueuePath path, const LanguageSetServices& services);

// The working directory as the settings name it.
WorkingDirectoryFn WorkingDirectory(bridge_common::ISettingReader& settings);
// The same as the directory of the scheduler program: empty (the program is
// looked up by its name) when other users can write the settings.
WorkingDirectoryFn ProgramDirectory(bridge_common::ISettingReader& settings);

}  // namespace gantrel
