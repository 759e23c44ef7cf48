#pragma once
// CMainWindow: the older bridge's main window "ZorvClass" / "Hestara(TM)
// Communications II". Creating it runs the whole initialisation (the
// driver registered, the banner, the scheduler, the queue held for 1.5 s,
// the interface status request, the start command text); WndProc handles
// every message of the window by number, ProcessMenuMessage the menu bar,
// the tray and its popup; ProcessClose closes in order, once.
//
// It owns, for the whole run, the driver link (CDriverLink), the transmit
// queue with its downloads (CTransmitQueue), the tray (CTray) and the parts
// that serve them: the screen text with "Comms.log" (CScreenText), the
// status table with "Device.sts" (CBrevlinStatus), the command language
// (CBrevlinLanguage), the client chain and requests (CClientChain,
// CClientRequests) and the event log "zorv.log" (CBrevlinEventLog). Tests
// may hand in their own IMainWindowParts and translator in place of the
// window's share of those parts.
//
// One thread: everything runs on the platform's main loop; no locks. A
// dialog's answer comes as a later job of that loop (or, where dialogs are
// modal, before the call that opened it returns).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brevlin/driver_link/driver_link.h"
#include "bridge_common/notices.h"
#include "bridge_common/settings_reader.h"
#include "brevlin/clients/client_chain.h"
#include "brevlin/clients/client_requests.h"
#include "brevlin/language/language_part.h"
#include "brevlin/program/event_log_part.h"
#include "brevlin/program/tray.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/program/window_parts.h"
#include "brevlin/program/window_position.h"
#include "brevlin/queue/transmit_queue.h"
#include "brevlin/status/status_parts.h"
#include "hestara/strings/string_table.h"
#include "platform/devices.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/modal_notices.h"
#include "platform/text_window.h"
#include "platform/visible_window.h"
#include "platform/window_placement.h"

namespace brevlin {

// The start text that suppresses the banner and the start command, and the
// one that keeps the window hidden (both compared without regard to case).
inline constexpr std::string_view kNoBanner = "NO BANNER";
inline constexpr std::string_view kHide = "HIDE";
// The setting that names the remote receiver's maker (string 4193).
inline constexpr std::string_view kReceiverMakerSetting = "ReceiverMaker";

struct MainWindowServices {
  hestara::platform::Platform platform;
  hestara::platform::IDevices& devices;
  hestara::platform::IDialogs& dialogs;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  hestara::platform::ITextWindows& textWindows;  // the screen text's painting
  hestara::platform::IModalNotices& notices;     // the notices' boxes
  hestara::platform::IWindowPlacement& placement;  // where the window lies
  hestara::platform::IVisibleWindow& window;       // its menu bar and whether it is shown
  hestara::platform::IScreen& screen;              // the screen it lies on
  // In place of the window's own share of the parts (tests); null: the
  // real ones.
  IMainWindowParts* parts = nullptr;
  ICommandTranslator* translator = nullptr;
};

class CMainWindow final : public hestara::platform::IWindowHandler, private IWindowShow {
 public:
  explicit CMainWindow(const MainWindowServices& services);
  ~CMainWindow() override;
  CMainWindow(const CMainWindow&) = delete;
  CMainWindow& operator=(const CMainWindow&) = delete;

  // Creates the window (its creation runs the initialisation) at the
  // remembered position; bShow from the show mode and the text. False when
  // the window cannot be created.
  bool Create(std::string_view commandText, int showMode);

  // Every message of the window, by number; the result of the message.
  std::uint32_t WndProc(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                        std::string_view text = {});
  // WM_COMMAND: 1 when handled, else 0.
  int ProcessMenuMessage(std::uint32_t wParam, std::uint32_t lParam);
  // The close sequence, run at most once.
  void ProcessClose();

  // IWindowHandler: the platform's deliveries, each through WndProc.
  std::uint32_t OnCopyData(hestara::platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override;
  void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override;
  void OnClose() override;
  void OnTimeChange() override;
  void OnTimer(std::uint32_t id) override;
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;
  void OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam, std::string_view text) override;
  // The screen text's lines, oldest first (`zorvctl screen`).
  std::vector<std::string> ScreenText() override;

  // State, for the program and for observers.
  hestara::platform::WindowHandle hMainWnd() const { return hMainWnd_; }
  bool bShow() const { return bShow_; }
  void SetShow(bool show);
  bool bClose() const { return bClose_; }
  std::uint8_t bUnitCode() const { return bUnitCode_; }
  std::uint32_t CheckedHouseItem() const { return checkedHouse_; }
  std::uint32_t CheckedUnitItem() const { return checkedUnit_; }
  const WindowRect& rWindowPos() const { return rWindowPos_; }
  const std::string& szCmdLine() const { return szCmdLine_; }
  CTransmitQueue& queue() { return queue_; }
  CDriverLink& link() { return link_; }
  CTray& tray() { return tray_; }
  CScreenText& screen() { return *screen_; }
  CBrevlinStatus& status() { return *status_; }
  CClientChain& chain() { return chain_; }
  CBrevlinLanguage& language() { return language_; }
  std::atomic<std::int32_t>& MonitorFlag() { return bMonitor_; }

 private:
  void Initialise();
  void OnTimerMessage(std::uint32_t id);
  std::uint32_t OnPower(std::uint32_t wParam);
  void OnDeviceChange(std::uint32_t wParam, std::string_view maker);
  void DestroyMainWindow();
  // Unregisters from the driver, unless that has been done.
  void Unregister();
  void StopTimers();
  // The dialogs and what their answers mean. Each result reaches its
  // continuation when the dialog is answered (on a platform with modal
  // dialogs before the call returns), never after the close.
  void ShowBanner();
  void Brightness(std::function<void(int percent)> onResult);
  void Extended(std::function<void(int value)> onResult);
  void Reflection();
  void PresetDim(std::function<void(int result, std::uint32_t value)> onResult);
  // Opens a dialog over the main window; onAnswer runs only while the window
  // has not been closed.
  void OpenDialog(const hestara::platform::DialogRequest& request,
                  std::function<void(const hestara::platform::DialogAnswer&)> onAnswer);
  // Moves a menu's check mark from the checked item to id.
  void MoveCheck(std::uint32_t& checked, std::uint32_t id);
  void Queue2(std::uint8_t header, std::uint8_t function, std::uint8_t level = 0);
  hestara::platform::WindowHandle FindGui();
  std::string Text(StringId id) const { return std::string(s_.strings.Get(id)); }

  // Forwards to the translator, which needs the queue built before it.
  class TranslatorProxy final : public ICommandTranslator {
   public:
    ICommandTranslator* target = nullptr;
    void TranslateCommandLine(std::string_view text) override {
      if (target) target->TranslateCommandLine(text);
    }
  };
  // The status advise cut to the model's size, and the uploads, through
  // the chain.
  class ChainAdvise final : public IStatusAdvise, public IUploadSink {
   public:
    explicit ChainAdvise(CClientChain& chain) : chain_(chain) {}
    void AdviseAll(std::span<const std::uint8_t> record) override;
    int PostRxBuffer(std::span<const std::uint8_t> upload) override;

   private:
    CClientChain& chain_;
  };
  // The language's macro downloads, for the parts built before it.
  class MacroProxy final : public IMacroSetDownload, public IMemoryImageLoader {
   public:
    IMacroDownloads* target = nullptr;
    void DownloadNewMacroSet() override {
      if (target) target->DownloadNewMacroSet();
    }
    void LoadEEPROMMacro() override {
      if (target) target->LoadEEPROMMacro();
    }
  };
  // The status table as the translator's "Dim To" pass and the client
  // requests see it.
  class StatusViews final : public hestara::IDeviceLevels, public IClientStatus {
   public:
    explicit StatusViews(CBrevlinStatus& status) : status_(status) {}
    void LockLevels() override {}  // one thread
    void UnlockLevels() override {}
    std::uint8_t Level(int row, int index) override { return status_.Level(row, index); }
    void SetLevel(int row, int index, std::uint8_t value) override { status_.SetLevel(row, index, value); }
    std::array<std::uint8_t, kStatusRecordSize> Record() const override { return status_.Record(); }
    void RequestUpdate() override { status_.RequestUpdate(); }
    bool TransferStatusToFile() override { return status_.TransferStatusToFile(); }

   private:
    CBrevlinStatus& status_;
  };
  class RealWindowParts;

  // IWindowShow: SHOW and HIDE.
  void ShowMainWindow(bool show) override;

  MainWindowServices s_;
  hestara::platform::Platform& p_;
  std::atomic<std::int32_t> bMonitor_{0};
  bridge_common::CSettingReader reader_;
  bridge_common::ModalSystemNotices notices_;
  CTray tray_;
  std::unique_ptr<CScreenText> screen_;
  CClientChain chain_;
  ChainAdvise chainAdvise_{chain_};
  CBrevlinEventLog eventLog_;
  TranslatorProxy translatorProxy_;
  MacroProxy macroProxy_;
  std::unique_ptr<CBrevlinStatus> status_;
  StatusViews statusViews_{*status_};
  CBrevlinLanguage language_;
  CDriverLink link_;
  CTransmitQueue queue_;
  CClientRequests messages_;
  std::unique_ptr<IMainWindowParts> ownParts_;
  IMainWindowParts* parts_ = nullptr;

  hestara::platform::WindowHandle hMainWnd_ = 0;
  std::string szCmdLine_;
  std::string workingDirectory_;
  WindowRect rWindowPos_{};
  bool bShow_ = true;
  std::uint8_t bUnitCode_ = kUnitCodeA1;
  std::uint32_t checkedHouse_ = 0;
  std::uint32_t checkedUnit_ = 0;
  bool bClose_ = false;
  bool destroyed_ = false;
};

}  // namespace brevlin
