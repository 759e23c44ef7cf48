/*
 * Builds the screen text and the status table as heap objects owned by the caller, passing the
 * arguments on unchanged. The status table takes a screen text, so that one has to exist first.
 */
#include "brevlin/status/status_parts.h"

#include <utility>

namespace brevlin {

std::unique_ptr<CScreenText> MakeScreenText(const hestara::platform::Platform& platform,
                                            hestara::platform::ITextWindows& textWindows,
                                            bridge_common::INotices& notices,
                                            bridge_common::ISettingReader& settings,
                                            const hestara::BrevlinStringTable& strings, bool bShow,
                                            hestara::platform::WindowHandle mainWindow) {
  // The services are filled by position, so this order must follow the members of
  // ScreenTextServices. The struct keeps references: the files, settings, text windows, notices
  // and strings must outlive the returned object.
  return std::make_unique<CScreenText>(ScreenTextServices{platform.files, settings, textWindows, notices, strings, mainWindow},
                                       bShow);
}

std::unique_ptr<CBrevlinStatus> MakeBrevlinStatus(const hestara::platform::Platform& platform,
                                                  bridge_common::INotices& notices,
                                                  bridge_common::ISettingReader& settings,
                                                  const hestara::BrevlinStringTable& strings, IScreenText& screen,
                                                  IStatusAdvise& advise, IMacroSetDownload& macros,
                                                  ICommandTranslator& translator,
                                                  std::function<std::uint8_t()> model,
                                                  hestara::platform::WindowHandle mainWindow) {
  // The model goes in as a function, not called here, so constructing the table does not fix its
  // value.
  return std::make_unique<CBrevlinStatus>(StatusServices{platform.windows, platform.files, settings, platform.statusTable,
                                                         notices, strings, screen, advise, macros, translator,
                                                         std::move(model), mainWindow});
}

}  // namespace brevlin
