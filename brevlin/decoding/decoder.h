#pragma once
// The older bridge's decoding of uploads: DecodeData sends the raw upload to
// every registered client, writes its count and mask to the screen text and
// walks its items (hestara/language/upload_decoding.h) with this bridge's
// rules: the addressed units are the transmit queue's masks, each function
// reaches the status table as a queued message would, a Hail Request is
// answered with 06, (house × 16) + 9 at the back of the queue as a normal
// transmission, a Hail Acknowledge goes to the "Housecode Test" window; no
// line of one blank ends the upload.
//
// One thread: the main window's loop.
#include <cstdint>
#include <span>
#include <string>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/language/upload_decoding.h"
#include "hestara/strings/string_table.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

using hestara::kHailAcknowledgeNotice;

// Every raw upload, to each registered client with code 18 (the count byte
// and the bytes after it).
class IUploadSink {
 public:
  virtual ~IUploadSink() = default;
  virtual int PostRxBuffer(std::span<const std::uint8_t> upload) = 0;
};

struct DecoderServices {
  hestara::platform::IWindowSystem& windows;    // the "Housecode Test" window
  hestara::platform::ISettingsStore& settings;  // "Housecode"
  const hestara::BrevlinStringTable& strings;
  IUploadSink& clients;
  IScreenText& screen;
  IEventLog& eventLog;
  IMacroRunner& macros;
  IStatusTable& status;
  IMessageQueue& queue;  // the address masks and the hail answer
};

class Decoder final : public IAddressHistory {
 public:
  explicit Decoder(const DecoderServices& services) : s_(services) {}

  // buffer: the count byte n and the bytes after it (n + 1 are read at most).
  void DecodeData(std::span<const std::uint8_t> buffer);

  // IAddressHistory
  void ClearHistory() override { history_.szHistoryBuffer.clear(); }
  const std::string& HistoryBuffer() const { return history_.szHistoryBuffer; }

 private:
  class Steps;

  DecoderServices s_;
  hestara::UploadHistory history_;
};

}  // namespace brevlin
