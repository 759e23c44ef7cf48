#pragma once
// The status table and the screen text built from the platform and the
// other parts' interfaces, for the program's composition.
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge_common/settings_reader.h"
#include "brevlin/status/brevlin_status.h"
#include "brevlin/status/screen_text.h"
#include "platform/platform.h"
#include "platform/text_window.h"

namespace brevlin {

// bShow: the main window is shown at start.
std::unique_ptr<CScreenText> MakeScreenText(const hestara::platform::Platform& platform,
                                            hestara::platform::ITextWindows& textWindows,
                                            bridge_common::INotices& notices,
                                            bridge_common::ISettingReader& settings,
                                            const hestara::BrevlinStringTable& strings, bool bShow,
                                            hestara::platform::WindowHandle mainWindow);

// model: the interface model now (the transmit queue's driver block).
std::unique_ptr<CBrevlinStatus> MakeBrevlinStatus(const hestara::platform::Platform& platform,
                                                  bridge_common::INotices& notices,
                                                  bridge_common::ISettingReader& settings,
                                                  const hestara::BrevlinStringTable& strings, IScreenText& screen,
                                                  IStatusAdvise& advise, IMacroSetDownload& macros,
                                                  ICommandTranslator& translator,
                                                  std::function<std::uint8_t()> model,
                                                  hestara::platform::WindowHandle mainWindow);

}  // namespace brevlin
