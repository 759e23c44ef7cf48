#pragma once
// The replay of a macro that the interface ran from its own memory (macro
// notice 0x5B): the matching initiators ("A1 On") and then the macro's
// elements are put through the translator as traffic already sent (chType 2),
// so the logs and the status table follow and nothing is transmitted.
#include <cstdint>
#include <span>
#include <string>

#include "gantrel/language/collaborators.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/macros/working_directory.h"
#include "hestara/formats/memory_image.h"
#include "platform/files.h"

namespace gantrel {

// Runs on the link's input thread; what the lines ask for is dropped.
class CMacroReplay {
 public:
  CMacroReplay(ITranslator& translator, ICommsLog& log, hestara::platform::IFileSystem& files,
               WorkingDirectoryFn workingDirectory);

  // lpbE2Addr: the two bytes after 0x5B.
  void PlayEEPROM(const std::uint8_t* lpbE2Addr);
  // 1 when at least one initiator of the image matched the notice.
  int StuffInitiators(std::span<const std::uint8_t, hestara::kImageSize> pbEEPROM, const std::uint8_t* lpbE2Addr);

 private:
  void Replay(std::string line);

  ITranslator& translator_;
  ICommsLog& log_;
  hestara::platform::IFileSystem& files_;
  WorkingDirectoryFn workingDirectory_;
};

}  // namespace gantrel
