#pragma once
// The RV20T's instant macro: a block of 43 bytes, 0xFB and 42 bytes of
// content that the bridge only stores and sends, kept in "instant.mac"
// exactly as sent. LoadInstantMacro reads it at the window's creation;
// DownloadRV20Macro sends the file's block (0xFB and zeros without the
// file); DownloadNewMacroSet sends the block held and saves it.
//
// One thread: the main window's loop.
#include <array>
#include <cstddef>
#include <cstdint>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/status/status_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace brevlin {

inline constexpr const char* kInstantMacroFileName = "instant.mac";
inline constexpr std::size_t kInstantMacroSize = 43;  // 0xFB and 42 bytes of content

class CInstantMacro final : public IMacroSetDownload {
 public:
  CInstantMacro(IMessageQueue& queue, IScreenText& screen, hestara::platform::IFileSystem& files,
                hestara::platform::ISettingsStore& settings, const hestara::BrevlinStringTable& strings);

  // 1 for the model RV20T (the block read when the file opens), else 0.
  int LoadInstantMacro();
  // The file's block, always queued.
  void DownloadRV20Macro();
  // Only for the RV20T: the block held is queued and written to the file.
  void DownloadNewMacroSet() override;

  const std::array<std::uint8_t, kInstantMacroSize>& InstantMacro() const { return bInstantMacro_; }

 private:
  bool IsRV20T() const;
  // The block of 0xFB and zeros, overwritten with up to 43 bytes of the file.
  void ReadBlock(std::array<std::uint8_t, kInstantMacroSize>& block);

  IMessageQueue& queue_;
  IScreenText& screen_;
  hestara::platform::IFileSystem& files_;
  hestara::platform::ISettingsStore& settings_;
  const hestara::BrevlinStringTable& strings_;
  std::array<std::uint8_t, kInstantMacroSize> bInstantMacro_{};
};

}  // namespace brevlin
