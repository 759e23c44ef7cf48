#pragma once
// What the older bridge's client requests ask of the other parts, and what
// the other parts ask of the clients' side: small interfaces, so each part is
// tested with fakes and built on its own.
#include <array>
#include <cstdint>
#include <span>

#include "hestara/status/device_table.h"
#include "platform/window_system.h"

namespace brevlin {

// REGDATA, the status advise of the RV22T and RP20T: bStatus (4 rows of 256),
// bData (14), the On and Off counters (2 x 256), bImpulse (256). The RV20T's
// advise is its first 1024 bytes, bStatus.
// The sizes are the shared table's (hestara/status/device_table.h).
inline constexpr std::size_t kStatusRecordSize = hestara::kRegDataSize;
inline constexpr std::size_t kStatusRowsSize = hestara::kStatusBytes;

// The status store, as the client requests use it.
class IClientStatus {
 public:
  virtual ~IClientStatus() = default;
  // rdStatus as the status advise carries it.
  virtual std::array<std::uint8_t, kStatusRecordSize> Record() const = 0;
  // bUpdate = 1: the next interface status reply changes the table.
  virtual void RequestUpdate() = 0;
  // "Device.sts" written now; whether it was.
  virtual bool TransferStatusToFile() = 0;
};

// The interface memory image "macro.~mp" downloaded in blocks.
class IMemoryImageLoader {
 public:
  virtual ~IMemoryImageLoader() = default;
  virtual void LoadEEPROMMacro() = 0;
};

// The messages to the registered clients, as the status store (TransferStatus)
// and the decoding of uploads (DecodeData) send them. CClientChain implements it.
class IClientAdvise {
 public:
  virtual ~IClientAdvise() = default;
  // The status advise: code 4 with the record (1806 bytes, 1024 for the
  // RV20T) to every registered window, or to hAdviseRequest alone; hWnd is
  // passed as wParam. 1 while the chain holds a window, else 0.
  virtual int AdviseWindows(hestara::platform::WindowHandle hWnd, std::span<const std::uint8_t> record,
                            hestara::platform::WindowHandle hAdviseRequest = 0) = 0;
  // One upload (lpbData[0] = n, then n bytes): code 18 with n + 1 bytes to
  // every registered window. 1 while the chain holds a window, else 0.
  virtual int PostRxBuffer(const std::uint8_t* lpbData) = 0;
};

}  // namespace brevlin
