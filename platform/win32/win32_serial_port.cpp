#include "platform/win32/win32_serial_port.h"


#include "platform/mapped_serial_ports.h"
#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {
namespace {

SerialOpenError OpenErrorOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return SerialOpenError::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return SerialOpenError::kLocked;
    default: return SerialOpenError::kOther;
  }
}

class Win32SerialPort final : public ISerialPort {
 public:
  Win32SerialPort(HANDLE port, std::string path)
      : port_(port),
        path_(std::move(path)),
        readDone_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        writeDone_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        stopRead_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        stopWrite_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

  bool Usable() const { return readDone_.Valid() && writeDone_.Valid() && stopRead_.Valid() && stopWrite_.Valid(); }

  bool ApplyLineSettings() override {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port_.Get(), &dcb)) return false;
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port_.Get(), &timeouts)) return false;
    if (!haveSaved_) {
      saved_ = dcb;
      savedTimeouts_ = timeouts;
      haveSaved_ = true;
    }
    dcb.BaudRate = CBR_4800;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port_.Get(), &dcb)) return false;
    // A read waits until its byte has come: time-outs left by another
    // program (a read that returns at once with nothing) would make the
    // one-byte reads spin.
    COMMTIMEOUTS waitForever{};
    return SetCommTimeouts(port_.Get(), &waitForever) != 0;
  }

  void RestoreLineSettings() override {
    if (!haveSaved_) return;
    SetCommState(port_.Get(), &saved_);
    SetCommTimeouts(port_.Get(), &savedTimeouts_);
  }

  SerialIo ReadByte(std::uint8_t& byte) override { return Move(&byte, true); }
  SerialIo WriteByte(std::uint8_t byte) override { return Move(&byte, false); }
  void StopRead() override { SetEvent(stopRead_.Get()); }
  void StopWrite() override { SetEvent(stopWrite_.Get()); }

  bool IsRs232() override {
    COMMPROP properties{};
    return GetCommProperties(port_.Get(), &properties) && properties.dwProvSubType == PST_RS232;
  }

  std::string DevicePath() const override { return path_; }
  SerialDeviceIdentity Identity() const override { return {}; }

 private:
  // One overlapped byte in the given direction, waiting for it or the stop.
  SerialIo Move(std::uint8_t* byte, bool reading) {
    HANDLE done = reading ? readDone_.Get() : writeDone_.Get();
    HANDLE stop = reading ? stopRead_.Get() : stopWrite_.Get();
    for (;;) {
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return SerialIo::kStopped;
      ResetEvent(done);
      OVERLAPPED overlapped{};
      overlapped.hEvent = done;
      DWORD moved = 0;
      const BOOL atOnce = reading ? ReadFile(port_.Get(), byte, 1, &moved, &overlapped)
                                   : WriteFile(port_.Get(), byte, 1, &moved, &overlapped);
      if (!atOnce) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING && error != ERROR_IO_INCOMPLETE) return SerialIo::kFailed;
        const HANDLE waits[2] = {stop, done};
        const DWORD woke = WaitForMultipleObjectsEx(2, waits, FALSE, INFINITE, FALSE);
        if (woke == WAIT_OBJECT_0) {
          CancelIoEx(port_.Get(), &overlapped);
          const BOOL ended = GetOverlappedResult(port_.Get(), &overlapped, &moved, TRUE);
          if (ended && moved == 1) {
            SetEvent(stop);  // the byte moved after all: the stop waits for the next call
            return SerialIo::kOk;
          }
          return SerialIo::kStopped;
        }
        if (woke != WAIT_OBJECT_0 + 1) return SerialIo::kFailed;
        if (!GetOverlappedResult(port_.Get(), &overlapped, &moved, FALSE)) return SerialIo::kFailed;
      }
      if (moved == 1) return SerialIo::kOk;
      // Nothing moved (the line's time-outs ran out): go round, unless stopped.
    }
  }

  OwnedHandle port_;
  std::string path_;
  OwnedHandle readDone_, writeDone_, stopRead_, stopWrite_;
  bool haveSaved_ = false;
  DCB saved_{};
  COMMTIMEOUTS savedTimeouts_{};
};

class Win32SerialPorts final : public MappedSerialPorts {
 public:
  using MappedSerialPorts::MappedSerialPorts;

 private:
  std::string SystemDevice(int comNumber) const override { return ComDeviceName(comNumber); }

  std::unique_ptr<ISerialPort> OpenDevice(const std::string& devicePath, SerialOpenError* error) override {
    return OpenSerialDevice(devicePath, error);
  }

  // The system names a port by its number alone: the device behind COMn is
  // the one the system gives that number, so there is nothing else to compare.
  std::unique_ptr<ISerialPort> ReopenDevice(const std::string& devicePath, const SerialDeviceIdentity&,
                                            SerialOpenError* error, std::string*) override {
    return OpenSerialDevice(devicePath, error);
  }

  bool ProbeDevice(const std::string& devicePath) override {
    HANDLE handle = CreateFileA(devicePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }
};

}  // namespace

std::string ComDeviceName(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

std::unique_ptr<ISerialPorts> CreateSerialPorts(ISettingsStore& settings) {
  return std::make_unique<Win32SerialPorts>(settings);
}

std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error) {
  HANDLE handle = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = OpenErrorOf(GetLastError());
    return nullptr;
  }
  auto port = std::make_unique<Win32SerialPort>(handle, devicePath);
  if (!port->Usable()) {
    if (error) *error = SerialOpenError::kOther;
    return nullptr;
  }
  if (error) *error = SerialOpenError::kNone;
  return port;
}

}  // namespace hestara::platform::win32
