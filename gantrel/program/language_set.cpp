/*
 * Wires one thread's translator, macro file, dimming and delay parts into a set whose members
 * refer to each other. The queue path picks the help viewer and is handed to the sink, macros and
 * delays. Directory settings are passed as functions, so they are looked up when called, not when
 * the set is built.
 */
#include "gantrel/program/language_set.h"

#include <optional>
#include <string>

#include "gantrel/language/programs_help.h"
#include "gantrel/status/status_store.h"
#include "hestara/strings/settings_keys.h"

namespace gantrel {

using hestara::platform::Platform;

namespace {

// Help asked for on the input thread is shown by the main thread.
class CPostedHelp : public IHelpViewer {
 public:
  CPostedHelp(hestara::platform::IWindowSystem& windows, hestara::platform::IPrograms& programs)
      : windows_(windows), programs_(programs) {}
  void ShowHelpKeyword(const char* pszHelpFile, const char*) override {
    std::string file = pszHelpFile ? pszHelpFile : "";
    // The posted call may run after this method returns, so it holds its own copy of the text and
    // refers to the platform's object, not to this viewer.
    auto& programs = programs_;
    windows_.Post([&programs, file] { programs.ShowHelp(file); });
  }

 private:
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IPrograms& programs_;
};

std::unique_ptr<IHelpViewer> HelpFor(QueuePath path, const Platform& p) {
  if (path == QueuePath::kEngine) return std::make_unique<CPostedHelp>(p.windows, p.programs);
  return std::make_unique<CProgramsHelp>(p.programs);
}

}  // namespace

WorkingDirectoryFn WorkingDirectory(bridge_common::ISettingReader& settings) {
  // The reader is captured by reference and must outlive the returned function.
  return [&settings]() -> std::optional<std::string> { return settings.GetSetting(hestara::kWorkingDirectoryName, ""); };
}

WorkingDirectoryFn ProgramDirectory(bridge_common::ISettingReader& settings) {
  return [&settings]() -> std::optional<std::string> { return settings.GetProgramSetting(hestara::kWorkingDirectoryName, ""); };
}

// Members are built in their declaration order: help_ must precede translator_, which dereferences
// it. translator_ receives macros_, delays_ and dims_ before they are constructed, so its
// constructor must not use them.
CLanguageSet::CLanguageSet(QueuePath path, const LanguageSetServices& s)
    : help_(HelpFor(path, s.platform)),
      sink_(s.queue, path),
      translator_(TranslatorServices{s.strings, s.log, *help_, macros_, delays_, dims_, &s.status}),
      macros_(translator_, s.log, s.platform.files, s.platform.windows, s.bMonitor, s.strings,
              WorkingDirectory(s.settings), path),
      dims_(translator_, s.status, s.log, s.strings),
      delays_(s.platform.windows, s.platform.programs, s.log, s.strings, ProgramDirectory(s.settings), path,
              s.mainWindow) {}

std::unique_ptr<CLanguageSet> MakeLanguageSet(QueuePath path, const LanguageSetServices& services) {
  return std::make_unique<CLanguageSet>(path, services);
}

}  // namespace gantrel
