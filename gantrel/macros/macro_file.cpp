/*
 * Runs a named macro: ReadMacro reads the macro file afresh on each call, picks the section and
 * passes its lines in order to the translator, along with the caller's sink for the requests.
 * Around the lines it may hold the monitor flag at 0, then restores it and has NotifyGateway tell
 * the gateway window. A line can itself run a macro, so ReadMacro must allow re-entry on the same
 * thread.
 */
#include "gantrel/macros/macro_file.h"

#include <string>

#include "gantrel/string_ids.h"
#include "hestara/formats/profile_reader.h"

namespace gantrel {

namespace {

thread_local int tNesting = 0;
}  // namespace

CMacroFile::CMacroFile(ITranslator& translator, ICommsLog& log, hestara::platform::IFileSystem& files,
                       hestara::platform::IWindowSystem& windows, std::atomic<std::int32_t>& bMonitor,
                       const hestara::GantrelStringTable& strings, WorkingDirectoryFn workingDirectory, QueuePath path)
    : translator_(translator),
      log_(log),
      files_(files),
      windows_(windows),
      bMonitor_(bMonitor),
      strings_(strings),
      workingDirectory_(std::move(workingDirectory)),
      path_(path) {}

int CMacroFile::ReadMacro(const char* pszCommand, char chSource, const std::uint8_t* lpbData, IRequestSink& out) {
  (void)lpbData;
  if (pszCommand == nullptr) return 0;
  const std::string name(pszCommand);

  std::string directory;
  if (workingDirectory_) directory = workingDirectory_().value_or(std::string());
  hestara::ProfileReader profile;
  if (auto bytes = files_.ReadAll(directory + kMacroFileName, kMaxMacroFileBytes)) {
    profile = hestara::ProfileReader(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }

  const hestara::MacroSection section = hestara::ReadMacroSection(profile, name);
  if (chSource != kMacroFromClient && !section.downloadType) return 0;
  // Tested before the flag and the counter are touched, so this return has nothing to undo.
  if (!section.lines.empty() && tNesting >= kMaxMacroNesting) {
    const std::string line = std::string(kMacroNestedTooDeep) + name.substr(0, 64);
    log_.HandleOutput(std::string_view(line));
    return 0;
  }

  const std::int32_t remembered = bMonitor_.load();
  if (chSource == kMacroFromClient || !section.downloadType) bMonitor_.store(0);

  int result = 0;
  ++tNesting;
  // Each line is copied because the translator is given a writable buffer.
  for (std::string value : section.lines) {
    result = 1;
    translator_.TranslateCommandLine(value.data(), 0, 0, name.c_str(), out);
  }
  --tNesting;

  // Set the flag back unless a client set it meanwhile.
  std::int32_t now = 0;
  // A macro nested in one that holds the flag remembers 0 and sends no notice; the outer one
  // restores the 1 and sends it. A non-zero value stored meanwhile makes the exchange fail and
  // stays.
  if (bMonitor_.compare_exchange_strong(now, remembered) && remembered == 1) NotifyGateway();
  return result;
}

void CMacroFile::NotifyGateway() {
  auto notify = [this] {
    if (const auto window = windows_.LookUpWindow(std::nullopt, strings_.Get(ids::kGatewayTitle)); window != 0) {
      windows_.PostCommand(window, kGatewayNotice, 0);
    }
  };
  if (path_ == QueuePath::kEngine) {
    // The posted call uses this object, which must still exist when it runs.
    windows_.Post(notify);
  } else {
    notify();
  }
}

}  // namespace gantrel
