#pragma once
// The bridge's real parts and their wiring: the port table, the status store,
// the communications log, the link with everything the receive path hands
// over to (decoding, the event log, the macros of the input thread), and the
// command language of the main thread.
//
// Each thread that translates has a command language of its own, built by
// MakeLanguageSet with the queue path of that thread (gantrel/program/
// language_set.h): the main thread's for client requests, the macros clients
// start and the two-way queries after a clock download; the input thread's for
// the receive path. Their parts hand every request they build to that sink, so
// no part fills a record that another thread queues. The main window's
// current request is filled only by the main window itself and the clock
// download.
#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>

#include "gantrel/link/clock_download.h"
#include "gantrel/link/port_table.h"
#include "gantrel/logs/comms_log.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/notices.h"
#include "gantrel/program/bridge_parts.h"
#include "hestara/strings/string_table.h"
#include "platform/debug_window.h"
#include "platform/platform.h"

namespace gantrel {

class StatusStore;
class CLinkPart;

// The communications log for those made before it (the status store): lines
// go to the log once it exists, and nowhere after it is gone.
class CLogProxy : public ICommsLog {
 public:
  void SetTarget(ICommsLog* target) { target_.store(target); }
  // Points the proxy at to while it points at from (false otherwise).
  bool Replace(ICommsLog* from, ICommsLog* to) { return target_.compare_exchange_strong(from, to); }
  void FormatOutput(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void HandleOutput(TextOrId value) override;
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override;
  void WriteOutputLine(std::string_view text, bool separator) override;
  void DisplayCommand(const hestara::CCommand& request) override;
  int ToggleDebugWindow() override;
  void ShowDebugWindow() override;
  void HideDebugWindow() override;

 private:
  std::atomic<ICommsLog*> target_{nullptr};
};

class CPortTableParts : public IBridgePortTable {
 public:
  CPortTableParts(CPortTable& table, hestara::platform::ISerialPorts& ports) : table_(table), ports_(ports) {}
  void ProbePorts() override { table_.Probe(ports_); }
  bool IsValidPort(int n) override { return table_.IsValid(n); }
  void SetComTest() override { table_.bComTest.store(true); }

 private:
  CPortTable& table_;
  hestara::platform::ISerialPorts& ports_;
};

class CBridgeFactory : public IBridgeFactory {
 public:
  // debugWindow: where the communications log's window is drawn.
  CBridgeFactory(const hestara::platform::Platform& platform, hestara::platform::IDebugWindow& debugWindow,
                 const hestara::GantrelStringTable& strings);
  ~CBridgeFactory() override;

  IBridgePortTable& PortTable() override { return portParts_; }
  std::unique_ptr<IBridgeStatus> CreateStatusStore(const BridgeWindow& window) override;
  std::unique_ptr<IBridgeLog> CreateCommsLog(const BridgeWindow& window, const std::string& path) override;
  std::unique_ptr<IBridgeLink> CreateLink(const BridgeWindow& window) override;
  std::unique_ptr<IBridgeLanguage> CreateLanguage(const BridgeWindow& window) override;

  CPortTable& Table() { return table_; }

 private:
  hestara::platform::Platform platform_;
  hestara::platform::IDebugWindow& debugWindow_;
  const hestara::GantrelStringTable& strings_;
  CPortTable table_;
  CPortTableParts portParts_;
  CLogProxy logProxy_;
  bridge_common::CSettingReader settingReader_;
  bridge_common::SystemNotices notices_;
  StatusStore* status_ = nullptr;  // owned by the bridge
  ICommsLog* log_ = nullptr;       // owned by the bridge
  CLinkPart* link_ = nullptr;      // owned by the bridge
};

}  // namespace gantrel
