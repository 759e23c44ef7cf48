#pragma once
// Decoding of uploads: ParseCode turns one upload of the interface (count,
// function/address mask, data bytes) into everything the bridge learns from
// it (the walk over its items: hestara/language/upload_decoding.h). Runs on
// the link's input thread inside the port lock: it never calls
// the link's public operations and sends no window message itself. What it
// has sent (macro lines, the status queries of two-way devices) goes to the
// input thread's request sink at once.
#include <array>
#include <cstdint>
#include <string>

#include "gantrel/string_ids.h"
#include "gantrel/decoding/rx_buffer_sink.h"
#include "gantrel/language/collaborators.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "bridge_common/settings_reader.h"
#include "gantrel/status/status_store.h"
#include "hestara/language/upload_decoding.h"
#include "hestara/protocol/event_sink.h"
#include "hestara/strings/string_table.h"
#include "platform/window_system.h"

namespace gantrel {

inline constexpr std::size_t kWorkBufferSize = 260;
using hestara::kHailAcknowledgeNotice;

struct DecoderServices {
  IRxBufferSink& clients;
  ICommsLog& log;
  hestara::IEventSink& events;
  IMacroRunner& macros;
  StatusStore& status;
  bridge_common::ISettingReader& settings;
  ICommandQueue& queue;
  hestara::platform::IWindowSystem& windows;
  const hestara::GantrelStringTable& strings;
  ITranslator& translator;  // the input thread's: the status queries the table asks for
  IRequestSink& requests;   // the input thread's queue path: macro lines and status queries
};

class Decoder {
 public:
  explicit Decoder(const DecoderServices& services);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // buffer: the count byte n and the n bytes that follow (at most 255).
  void ParseCode(const std::uint8_t* buffer);

  // Decoder state (input thread).
  const std::array<int, 16>& FunctionSeen() const { return bFunction; }
  const std::string& HistoryBuffer() const { return history_.szHistoryBuffer; }
  std::uint8_t LastAddress() const { return history_.chLastHC; }

 private:
  class Steps;

  DecoderServices s_;
  std::array<std::string, 5> formatTexts_;  // the line formats, 4237..4241
  hestara::UploadLineFormats formats_;      // pointing into formatTexts_
  std::array<int, 16> bFunction{};          // 1: a function was seen since the house's last address
  hestara::UploadHistory history_;          // the last address as "%c%d" and its byte
};

}  // namespace gantrel
