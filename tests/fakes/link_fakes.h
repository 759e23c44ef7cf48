/*
 * Copies what the link hands over into plain vectors that a test can inspect, and builds commands
 * to feed in. The recorders lock while they append, so hand-overs may come from another thread;
 * With and Count read under the same lock.
 */
#pragma once
// Test-side implementations of what the link hands over to: the receive
// path's hand-over sinks and the interface status, and request builders. The
// log, windows and user interface are the fakes of this folder.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gantrel/link/link_connections.h"
#include "hestara/protocol/command.h"

namespace gantrel::linktest {

using Bytes = std::vector<std::uint8_t>;

struct AppNotice {
  std::uint32_t id;
  Bytes data;
};

// Records every hand-over of the receive path.
class RecordingHandOvers : public IUploadDecoder,
                           public IMacroNotice,
                           public ISendAppData,
                           public IActivityIndicator {
 public:
  // The first byte is the count of bytes that follow, with 0 standing for 256. A first byte of 3
  // stores 4 bytes, and 0 stores 257, so the buffer must hold that many.
  void ParseCode(const std::uint8_t* pbBuffer) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int n = pbBuffer[0] == 0 ? 256 : pbBuffer[0];
    uploads.emplace_back(pbBuffer, pbBuffer + 1 + n);
    // Runs with lock_ held, so the callback must not call With or another hand-over.
    if (onParse) onParse();
  }
  void PlayEEPROM(const std::uint8_t* lpbE2Addr) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Keeps just the two address bytes.
    macros.emplace_back(lpbE2Addr, lpbE2Addr + 2);
  }
  std::uint32_t SendAppData(std::uint32_t id, const std::uint8_t* data, std::uint32_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    notices.push_back({id, Bytes(data, data + size)});
    return 0;
  }
  void ShowActivity(int iconId) override {
    std::lock_guard<std::mutex> guard(lock_);
    icons.push_back(iconId);
  }
  // Runs f under the lock and returns its result by value. f should read the vectors directly, as
  // the mutex is not recursive.
  template <typename F>
  auto With(F f) const {
    std::lock_guard<std::mutex> guard(lock_);
    return f();
  }

  std::function<void()> onParse;  // runs inside ParseCode
  std::vector<Bytes> uploads;
  std::vector<Bytes> macros;
  std::vector<AppNotice> notices;
  std::vector<int> icons;

 private:
  mutable std::mutex lock_;
};

class RecordingStatus : public IInterfaceStatusSink {
 public:
  void InterfaceStatus(const std::uint8_t* pbStatus) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Needs at least 14 readable bytes.
    replies.emplace_back(pbStatus, pbStatus + 14);
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return replies.size();
  }
  std::vector<Bytes> replies;

 private:
  mutable std::mutex lock_;
};

inline hestara::CCommand Request(std::uint8_t command, std::uint8_t house = 0, std::uint8_t unit = 0) {
  hestara::CCommand r;
  r.bCommand = command;
  r.bHouse = house;
  r.bUnit = unit;
  return r;
}

// Payload and command are set together through SetData.
inline hestara::CCommand DataRequest(std::uint8_t command, const Bytes& data) {
  hestara::CCommand r;
  (void)r.SetData(data.data(), static_cast<int>(data.size()), command);
  return r;
}

}  // namespace gantrel::linktest
