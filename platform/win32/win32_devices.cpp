// The driver devices on Windows: named pipes stand in for the devices that
// Windows 10 and 11 cannot have. The device "\\.\NAME" is the pipe
// "\\.\pipe\NAME" ("\\.\pipe\<location>.NAME" for a private location, its
// separators as _), and each open of the device is one connection carrying
// the frames of docs/driver.md (the POSIX build's own, device_wire.h): a
// control frame, answered by one result frame, one at a time.
//
// The serving side is one thread with overlapped pipes: it keeps one
// instance waiting for the next open, reads each connection's frames and
// runs the driver's calls one at a time, as on POSIX. It never waits for one
// connection: an answer goes out with an overlapped write, and what the user
// has not taken yet waits for it (bounded: kMaxDeviceAnswersWaiting). The
// first instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE (a second
// driver of the same device fails instead of sharing it), and no instance
// takes remote clients. Beyond kMaxConnections an open is refused with a
// result of its own; when no further instance can be made, it tries again
// every kListenRetry while the connections there are served.
#include "platform/win32/win32_devices.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/device_client.h"
#include "platform/device_serving.h"
#include "platform/device_wire.h"
#include "platform/devices.h"
#include "platform/win32/win32_api.h"

namespace hestara::platform {
namespace {

namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;
using win32::OwnedHandle;

// How long a dropped handle's last answer may wait for its user.
constexpr auto kLastAnswerTimeout = std::chrono::milliseconds(1000);
// How often the driver tries again to make an instance for the next open.
constexpr auto kListenRetry = std::chrono::milliseconds(100);
// The pipes' buffers: a whole frame of either direction fits.
constexpr DWORD kPipeBuffer = 16384;
constexpr std::size_t kWritePiece = 4096;
// Connections one serving thread waits on: a read's and a write's event of
// each, with its stop and listen events.
constexpr std::size_t kMaxConnections = (MAXIMUM_WAIT_OBJECTS - 2) / 2;

std::string PipeName(const DeviceOptions& options, const std::string& file) {
  std::string location = options.location;
  for (char& c : location) {
    if (c == '\\' || c == '/' || c == ':') c = '_';
  }
  return "\\\\.\\pipe\\" + (location.empty() ? file : location + "." + file);
}

enum class Io { kOk, kTimeout, kClosed, kFailed };

// One overlapped read or write, waiting at most until the deadline (the
// transfer is cancelled then).
Io Transfer(HANDLE pipe, HANDLE event, bool write, std::uint8_t* data, DWORD size, DWORD* done,
            Clock::time_point deadline) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  ResetEvent(event);
  const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                             : ReadFile(pipe, data, size, nullptr, &overlapped);
  if (!started && GetLastError() != ERROR_IO_PENDING) {
    const DWORD error = GetLastError();
    return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED ? Io::kClosed
                                                                                                     : Io::kFailed;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (WaitForSingleObject(event, static_cast<DWORD>(std::max<long long>(left, 0))) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, done, TRUE);
    return Io::kTimeout;
  }
  if (!GetOverlappedResult(pipe, &overlapped, done, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) return Io::kOk;  // the rest comes with the next read
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ? Io::kClosed : Io::kFailed;
  }
  return Io::kOk;
}

Io WriteAll(HANDLE pipe, HANDLE event, std::vector<std::uint8_t> bytes, Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD done = 0;
    // In pieces no larger than a pipe's smallest buffer, which some systems need.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, kWritePiece));
    const Io io = Transfer(pipe, event, true, bytes.data() + written, piece, &done, deadline);
    if (io != Io::kOk) return io;
    written += done;
  }
  return Io::kOk;
}

// A user's frame and the driver's one answer to it, until the deadline.
Io Exchange(HANDLE pipe, HANDLE event, std::vector<std::uint8_t> request, Clock::time_point deadline,
            dw::FrameReader* reader) {
  Io io = WriteAll(pipe, event, std::move(request), deadline);
  std::vector<std::uint8_t> buffer(kPipeBuffer);
  while (io == Io::kOk && reader->state() == dw::FrameReader::State::kNeedMore) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(reader->Wanted(), buffer.size()));
    io = Transfer(pipe, event, false, buffer.data(), want, &got, deadline);
    if (io != Io::kOk) break;
    if (got == 0) continue;
    std::size_t used = 0;
    reader->Feed(std::span(buffer.data(), got), &used);
  }
  return io;
}

// One handle: a connection to the device's pipe, with the event of its
// transfers.
class PipeLine final : public IDeviceLine {
 public:
  PipeLine(OwnedHandle pipe, OwnedHandle event) : pipe_(std::move(pipe)), event_(std::move(event)) {}

  DeviceIo Exchange(std::vector<std::uint8_t> frame, Clock::time_point deadline, dw::FrameReader& reply) override {
    switch (platform::Exchange(pipe_.Get(), event_.Get(), std::move(frame), deadline, &reply)) {
      case Io::kOk: return DeviceIo::kOk;
      case Io::kTimeout: return DeviceIo::kTimeout;
      case Io::kClosed: return DeviceIo::kClosed;
      case Io::kFailed: break;
    }
    return DeviceIo::kFailed;
  }

 private:
  OwnedHandle pipe_;
  OwnedHandle event_;
};

// The pipe of a device, waiting for a free instance as long as a call may.
std::unique_ptr<IDeviceLine> ConnectPipe(const DeviceOptions& options, const std::string& file) {
  const std::string pipeName = PipeName(options, file);
  const DWORD timeout = std::max<std::uint32_t>(options.callTimeoutMs, 1);
  OwnedHandle pipe;
  for (int attempt = 0; attempt < 2 && !pipe.Valid(); ++attempt) {
    pipe = OwnedHandle(CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.Valid()) break;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return nullptr;  // no driver serves it
    if (error != ERROR_PIPE_BUSY) {
      TraceLine(options.trace, "devices: " + pipeName + ": " + win32::ErrorText(error));
      return nullptr;
    }
    if (!WaitNamedPipeA(pipeName.c_str(), timeout)) {
      TraceLine(options.trace,
                "devices: " + file + " takes no further opens now: every instance of " + pipeName + " is busy");
      return nullptr;
    }
  }
  if (!pipe.Valid()) return nullptr;
  OwnedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return nullptr;
  return std::make_unique<PipeLine>(std::move(pipe), std::move(event));
}

class Win32DeviceHost final : public IDeviceHost {
 public:
  Win32DeviceHost(std::string name, std::string pipeName, IDeviceDriver& driver,
                  std::function<void(std::string_view)> trace)
      : name_(name), path_(std::move(pipeName)), serving_(std::move(name), driver, std::move(trace)) {}

  ~Win32DeviceHost() override {
    SetEvent(stop_.Get());
    if (thread_.joinable()) thread_.join();
  }

  const std::string& Path() const override { return path_; }

  // Creates the first instance, so a second driver of the device fails here.
  bool Start(std::string* error) {
    stop_ = OwnedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!stop_.Valid() || !Listen(true, error)) return false;
    thread_ = std::thread([this] { Loop(); });
    return true;
  }

 private:
  struct Connection {
    OwnedHandle pipe;
    OwnedHandle event;  // the pending read's
    OwnedHandle writeEvent;
    OVERLAPPED overlapped{};
    OVERLAPPED writeOverlapped{};
    // Its user opened the instance before it was listened on: the listen
    // ended at once (ERROR_PIPE_CONNECTED), and its OVERLAPPED says nothing.
    bool connectedAtOnce = false;
    // A read was started and not yet taken: only then may the OVERLAPPED be
    // waited for (a read that failed at once never writes it).
    bool readPending = false;
    // The same for the write of writing; out holds the answers behind it.
    bool writePending = false;
    std::vector<std::uint8_t> writing;
    std::vector<std::uint8_t> out;
    // Dropped: only its last answers still go out, until closeBy.
    bool closing = false;
    Clock::time_point closeBy;
    ServedHandle handle;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kPipeBuffer);
    std::size_t Waiting() const { return writing.size() + out.size(); }
  };

  void Trace(const std::string& line) const { serving_.Trace(line); }
  std::string Handle(const Connection& c) const { return serving_.Named(c.handle); }

  bool Listen(bool first, std::string* error) {
    // An instance there already (which FILE_FLAG_FIRST_PIPE_INSTANCE refuses
    // on Windows, but not every system that runs the program does).
    if (first && (WaitNamedPipeA(path_.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT)) {
      if (error) *error = path_ + " is served already";
      return false;
    }
    listening_ = std::make_unique<Connection>();
    listening_->pipe = OwnedHandle(CreateNamedPipeA(
        path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
        kPipeBuffer, kPipeBuffer, 0, nullptr));
    listening_->event = OwnedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    listening_->writeEvent = OwnedHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!listening_->pipe.Valid() || !listening_->event.Valid() || !listening_->writeEvent.Valid()) {
      const DWORD code = GetLastError();
      const std::string why = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                                  ? path_ + " is served already"
                                  : path_ + ": " + win32::ErrorText(code);
      if (error) *error = why;
      listening_.reset();
      return false;
    }
    listening_->overlapped.hEvent = listening_->event.Get();
    if (ConnectNamedPipe(listening_->pipe.Get(), &listening_->overlapped)) {
      listening_->connectedAtOnce = true;
      SetEvent(listening_->event.Get());
    } else {
      const DWORD code = GetLastError();
      if (code == ERROR_PIPE_CONNECTED) {
        // The system left the OVERLAPPED pending (it is written only when
        // the listen itself waits), so Accept must not ask it.
        listening_->connectedAtOnce = true;
        SetEvent(listening_->event.Get());
      } else if (code != ERROR_IO_PENDING) {
        if (error) *error = path_ + ": " + win32::ErrorText(code);
        listening_.reset();
        return false;
      }
    }
    return true;
  }

  // Without an instance for the next open (none could be made), one is
  // tried again every kListenRetry.
  void ListenAgain() {
    std::string error;
    if (Listen(false, &error)) return;
    serving_.AtLimit("handle", "no instance can be made for the next open (" + error + "); trying again every " +
            std::to_string(kListenRetry.count()) + " ms while the handles there are served");
    listenRetryAt_ = Clock::now() + kListenRetry;
  }

  void Loop() {
    std::vector<std::unique_ptr<Connection>> conns;
    while (true) {
      if (!listening_ && Clock::now() >= listenRetryAt_) ListenAgain();
      std::vector<HANDLE> waits{stop_.Get()};
      if (listening_) waits.push_back(listening_->event.Get());
      const auto now = Clock::now();
      DWORD wait = INFINITE;
      auto until = [&](Clock::time_point when) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
        wait = std::min<DWORD>(wait, static_cast<DWORD>(std::clamp<long long>(left, 0, 1 << 30)));
      };
      if (!listening_) until(listenRetryAt_);
      for (const auto& c : conns) {
        if (c->readPending) waits.push_back(c->event.Get());
        if (c->writePending) waits.push_back(c->writeEvent.Get());
        if (c->closing) until(c->closeBy);
        else if (c->handle.reader.Started()) until(c->handle.deadline);
      }
      const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) {
        Trace("device " + name_ + ": stops serving: " + win32::ErrorText(GetLastError()));
        break;
      }
      for (std::size_t i = conns.size(); i-- > 0;) {
        Connection& c = *conns[i];
        if (Serve(c)) continue;
        const ServedHandle handle = std::move(c.handle);
        EndIo(c);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        serving_.Close(handle);
      }
      if (listening_ && WaitForSingleObject(listening_->event.Get(), 0) == WAIT_OBJECT_0) Accept(conns);
    }
    for (auto& c : conns) {
      EndIo(*c);
      serving_.Close(c->handle);
    }
    if (listening_ && !listening_->connectedAtOnce) {
      CancelIoEx(listening_->pipe.Get(), nullptr);
      DWORD ignored = 0;
      GetOverlappedResult(listening_->pipe.Get(), &listening_->overlapped, &ignored, TRUE);
    }
  }

  // What has come for the connection; false when it is gone.
  bool Serve(Connection& c) {
    if (c.writePending && WaitForSingleObject(c.writeEvent.Get(), 0) == WAIT_OBJECT_0 && !WriteDone(c)) return false;
    if (c.readPending && WaitForSingleObject(c.event.Get(), 0) == WAIT_OBJECT_0) {
      if (!Read(c)) return false;
    } else if (!c.closing && serving_.Overdue(c.handle, Clock::now())) {
      return false;
    }
    if (!c.closing) return true;
    // A dropped handle goes once its last answer is out, or its time is up.
    return c.Waiting() > 0 && Clock::now() < c.closeBy;
  }

  void Accept(std::vector<std::unique_ptr<Connection>>& conns) {
    std::unique_ptr<Connection> c = std::move(listening_);
    ListenAgain();
    DWORD ignored = 0;
    if (!c->connectedAtOnce && !GetOverlappedResult(c->pipe.Get(), &c->overlapped, &ignored, FALSE) &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
      return;  // the user went before it was served
    }
    if (conns.size() >= kMaxConnections) {
      serving_.AtLimit("handle", "refuses new opens: " + std::to_string(kMaxConnections) + " handles are open");
      Refuse(*c);
      return;
    }
    if (listening_) serving_.Freed("handles are free again; new opens are served");
    c->handle = serving_.Open();
    if (StartRead(*c)) {
      conns.push_back(std::move(c));
    } else {
      serving_.Close(c->handle);
    }
  }

  // The refusal goes out if the pipe takes it at once (it is empty); the
  // connection closes either way.
  static void Refuse(Connection& c) {
    c.out = dw::EncodeResult(dw::Status::kRefused, {});
    if (!StartWrite(c)) return;
    if (WaitForSingleObject(c.writeEvent.Get(), 0) != WAIT_OBJECT_0) EndIo(c);
  }

  bool StartRead(Connection& c) {
    c.overlapped = OVERLAPPED{};
    c.overlapped.hEvent = c.event.Get();
    ResetEvent(c.event.Get());
    if (ReadFile(c.pipe.Get(), c.buffer.data(), static_cast<DWORD>(c.buffer.size()), nullptr, &c.overlapped)) {
      c.readPending = true;  // done at once: the event is set
      return true;
    }
    c.readPending = GetLastError() == ERROR_IO_PENDING;
    return c.readPending;
  }

  // Starts the write of what waits, a piece at a time; false when the pipe
  // is gone.
  static bool StartWrite(Connection& c) {
    if (c.writePending) return true;
    if (c.writing.empty()) {
      // In pieces no larger than a pipe's smallest buffer, which some systems need.
      const std::size_t piece = std::min(c.out.size(), kWritePiece);
      c.writing.assign(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(piece));
      c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(piece));
    }
    if (c.writing.empty()) return true;
    c.writeOverlapped = OVERLAPPED{};
    c.writeOverlapped.hEvent = c.writeEvent.Get();
    ResetEvent(c.writeEvent.Get());
    if (WriteFile(c.pipe.Get(), c.writing.data(), static_cast<DWORD>(c.writing.size()), nullptr, &c.writeOverlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      c.writePending = true;  // its event is set when it is done, at once or later
      return true;
    }
    return false;
  }

  // The write has ended: the next piece goes; false when the pipe is gone.
  bool WriteDone(Connection& c) {
    DWORD done = 0;
    c.writePending = false;
    if (!GetOverlappedResult(c.pipe.Get(), &c.writeOverlapped, &done, FALSE)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA && error != ERROR_PIPE_NOT_CONNECTED) {
        Trace(Handle(c) + ": " + win32::ErrorText(error));
      }
      return false;
    }
    c.writing.erase(c.writing.begin(), c.writing.begin() + std::min<std::size_t>(done, c.writing.size()));
    return StartWrite(c);
  }

  // The connection's read and write, if under way, cancelled and waited for.
  static void EndIo(Connection& c) {
    DWORD ignored = 0;
    if (c.readPending) {
      CancelIoEx(c.pipe.Get(), &c.overlapped);
      GetOverlappedResult(c.pipe.Get(), &c.overlapped, &ignored, TRUE);
      c.readPending = false;
    }
    if (c.writePending) {
      CancelIoEx(c.pipe.Get(), &c.writeOverlapped);
      GetOverlappedResult(c.pipe.Get(), &c.writeOverlapped, &ignored, TRUE);
      c.writePending = false;
    }
  }

  // False when the handle is gone: closed by its user, or dropped.
  bool Read(Connection& c) {
    DWORD n = 0;
    c.readPending = false;  // its event is set: the read has ended
    // ERROR_MORE_DATA: a read that took less than the user wrote, the rest comes with the next.
    if (!GetOverlappedResult(c.pipe.Get(), &c.overlapped, &n, FALSE) && GetLastError() != ERROR_MORE_DATA) {
      if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_PIPE_NOT_CONNECTED) {
        Trace(Handle(c) + ": " + win32::ErrorText(GetLastError()));
      }
      serving_.ClosedByUser(c.handle);
      return false;
    }
    if (!serving_.Take(c.handle, std::span(c.buffer.data(), n), c.out)) return Drop(c);
    if (!StartWrite(c) || serving_.TooManyWaiting(c.handle, c.Waiting())) return false;
    return StartRead(c);
  }

  // The malformed answer (queued by Take) goes after those waiting; the
  // handle reads no more and closes when they are out (or after
  // kLastAnswerTimeout).
  bool Drop(Connection& c) {
    c.closing = true;
    c.closeBy = Clock::now() + kLastAnswerTimeout;
    return StartWrite(c);
  }

  const std::string name_;
  const std::string path_;
  DeviceServing serving_;  // the serving thread's once it runs
  OwnedHandle stop_;
  // The serving thread's once it runs: the instance for the next open (none
  // while none can be made, until listenRetryAt_).
  std::unique_ptr<Connection> listening_;
  Clock::time_point listenRetryAt_{};
  std::thread thread_;
};

}  // namespace

namespace win32 {

std::unique_ptr<IDevices> CreateWin32Devices(const DeviceOptions& options) {
  return MakeDeviceClient([options](const std::string& file) { return ConnectPipe(options, file); },
                          options.callTimeoutMs, options.trace);
}

std::unique_ptr<IDeviceHost> ServeWin32Device(const DeviceOptions& options, std::string_view deviceName,
                                              IDeviceDriver& driver, std::string* error) {
  const std::string file = DeviceFileName(deviceName);
  if (file.empty()) {
    if (error) *error = "\"" + std::string(deviceName) + "\" is not a device name";
    return nullptr;
  }
  auto host = std::make_unique<Win32DeviceHost>(file, PipeName(options, file), driver, options.trace);
  if (!host->Start(error)) return nullptr;
  return host;
}

bool IsWin32DeviceName(std::string_view deviceName) {
  return deviceName.size() > kDevicePrefix.size() && deviceName.substr(0, kDevicePrefix.size()) == kDevicePrefix &&
         deviceName.find_first_of("\\/", kDevicePrefix.size()) == std::string_view::npos;
}

}  // namespace win32
}  // namespace hestara::platform
