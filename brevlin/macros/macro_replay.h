#pragma once
// The replay of a macro that the interface ran from its own memory (macro
// notice 0x5B): the offset is the 15 bits of the notice; the matching
// initiators ("A1 On") and then the macro's elements are put through the
// translator as recorded only (type 2), so the status table and the event
// log follow and nothing is transmitted; after each element the decoder's
// last address is emptied. An offset beyond the image writes "Incorrect
// pointer"; a table offset beyond it returns without a message. The image is
// read anew at every notice.
//
// One thread: the main window's loop.
#include <cstdint>
#include <span>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "hestara/formats/memory_image.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace brevlin {

class CMacroReplay {
 public:
  CMacroReplay(ITranslator& translator, IAddressHistory& history, IScreenText& screen,
               hestara::platform::IFileSystem& files, hestara::platform::ISettingsStore& settings,
               const hestara::BrevlinStringTable& strings)
      : translator_(translator),
        history_(history),
        screen_(screen),
        files_(files),
        settings_(settings),
        strings_(strings) {}

  // buffer: the two bytes after 0x5B.
  void PlayEEPROM(std::span<const std::uint8_t> buffer);
  // 1 when at least one initiator of the image matched the notice.
  int StuffInitiators(std::span<const std::uint8_t, hestara::kImageSize> pbEEPROM, const std::uint8_t* lpbE2Addr);

 private:
  ITranslator& translator_;
  IAddressHistory& history_;
  IScreenText& screen_;
  hestara::platform::IFileSystem& files_;
  hestara::platform::ISettingsStore& settings_;
  const hestara::BrevlinStringTable& strings_;
};

}  // namespace brevlin
