// The driver devices on Windows: named pipes stand in for the devices that
// Windows 10 and 11 cannot have. The device "\\.\NAME" is the pipe
// "\\.\pipe\NAME" ("\\.\pipe\<location>.NAME" for a private location, its
// separators as _), and each open of the device is one connection carrying
// the frames of docs/driver.md (the POSIX build's own, device_wire.h): a
// control frame, answered by one result frame, one at a time.
//
// The serving side is one thread with overlapped pipes: it keeps one
// instance waiting for the next open, reads each connection's frames and
// runs the driver's calls one at a time, as on POSIX. The first instance is
// created with FILE_FLAG_FIRST_PIPE_INSTANCE (a second driver of the same
// device fails instead of sharing it), and no instance takes remote clients.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/devices.h"
#include "platform/platform_factory.h"
#include "platform/device_wire.h"
#include "platform/win32/win32_api.h"

namespace hestara::platform {
namespace {

namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;
using win32::OwnedHandle;

// A frame begun must be complete within this time, or the handle is dropped.
constexpr auto kFrameTimeout = std::chrono::milliseconds(5000);
// How long the driver waits for a user to take its answer.
constexpr auto kReplyTimeout = std::chrono::milliseconds(1000);
// The pipes' buffers: a whole frame of either direction fits.
constexpr DWORD kPipeBuffer = 16384;
constexpr std::size_t kWritePiece = 4096;
// Connections one serving thread waits on (with its stop and listen events).
constexpr std::size_t kMaxConnections = MAXIMUM_WAIT_OBJECTS - 2;

void TraceTo(const std::function<void(std::string_view)>& trace, const std::string& line) {
  if (trace) {
    trace(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// The device's own part of its name: printable, without separators.
std::string DeviceFileName(std::string_view deviceName) {
  if (deviceName.starts_with(kDevicePrefix)) deviceName.remove_prefix(kDevicePrefix.size());
  if (deviceName.empty() || deviceName == "." || deviceName == ".." || deviceName.size() > 64) return {};
  for (const char c : deviceName) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return {};
  }
  return std::string(deviceName);
}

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

class Win32Devices final : public IDevices {
 public:
  explicit Win32Devices(const DeviceOptions& options)
      : options_(options), timeout_(std::max<std::uint32_t>(options.callTimeoutMs, 1)) {}

  DeviceHandle OpenDevice(std::string_view name) override {
    const std::string file = DeviceFileName(name);
    if (file.empty()) {
      TraceTo(options_.trace, "devices: \"" + std::string(name) + "\" is not a device name");
      return 0;
    }
    const std::string pipeName = PipeName(options_, file);
    OwnedHandle pipe;
    for (int attempt = 0; attempt < 2 && !pipe.Valid(); ++attempt) {
      pipe = OwnedHandle(CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                     nullptr));
      if (pipe.Valid()) break;
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return 0;  // no driver serves it
      if (error != ERROR_PIPE_BUSY || !WaitNamedPipeA(pipeName.c_str(), timeout_)) {
        TraceTo(options_.trace, "devices: " + pipeName + ": " + win32::ErrorText(error));
        return 0;
      }
    }
    if (!pipe.Valid()) return 0;
    OwnedHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event.Valid()) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    DeviceHandle handle = ++next_;
    if (handle == 0) handle = ++next_;
    open_[handle] = std::make_shared<Open>(std::move(pipe), std::move(event), file);
    return handle;
  }

  DeviceControlResult DeviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return {};
      open = it->second;
    }
    if (input.size() > kMaxDeviceInput || output.size() > kMaxDeviceOutput) return {};
    std::lock_guard<std::mutex> call(open->mutex);  // one call at a time per handle
    if (!open->pipe.Valid()) return {};             // broken by an earlier failure
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_);
    Io io = WriteAll(open->pipe.Get(), open->event.Get(),
                     dw::EncodeControl(code, input, static_cast<std::uint32_t>(output.size())), deadline);
    dw::FrameReader reader;
    std::vector<std::uint8_t> buffer(kPipeBuffer);
    while (io == Io::kOk && reader.state() == dw::FrameReader::State::kNeedMore) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(reader.Wanted(), buffer.size()));
      io = Transfer(open->pipe.Get(), open->event.Get(), false, buffer.data(), want, &got, deadline);
      if (io != Io::kOk) break;
      if (got == 0) continue;
      std::size_t used = 0;
      reader.Feed(std::span(buffer.data(), got), &used);
    }
    std::optional<dw::Result> result;
    if (io == Io::kOk && reader.state() == dw::FrameReader::State::kComplete) {
      result = dw::DecodeResult(reader.kind(), reader.payload(), output.size());
    }
    if (!result) {
      // The connection is out of step now (or gone): the handle is broken.
      if (io == Io::kTimeout) {
        TraceTo(options_.trace,
                "devices: " + open->name + " did not answer within " + std::to_string(timeout_) + " ms");
      } else if (io != Io::kClosed) {
        TraceTo(options_.trace,
                "devices: bad answer from " + open->name + (reader.error().empty() ? "" : ": " + reader.error()));
      }
      open->pipe.Reset();
      return {};
    }
    if (result->status != dw::Status::kOk) return {};
    if (!result->output.empty()) std::memcpy(output.data(), result->output.data(), result->output.size());
    return {true, static_cast<std::uint32_t>(result->output.size())};
  }

  void CloseDevice(DeviceHandle handle) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return;
      open = std::move(it->second);
      open_.erase(it);
    }
    std::lock_guard<std::mutex> call(open->mutex);
    open->pipe.Reset();
  }

 private:
  struct Open {
    Open(OwnedHandle p, OwnedHandle e, std::string n) : pipe(std::move(p)), event(std::move(e)), name(std::move(n)) {}
    std::mutex mutex;
    OwnedHandle pipe;
    OwnedHandle event;
    std::string name;
  };

  const DeviceOptions options_;
  const std::uint32_t timeout_;
  std::mutex mutex_;  // a leaf
  std::map<DeviceHandle, std::shared_ptr<Open>> open_;
  DeviceHandle next_ = 0;
};

class Win32DeviceHost final : public IDeviceHost {
 public:
  Win32DeviceHost(std::string name, std::string pipeName, IDeviceDriver& driver,
                  std::function<void(std::string_view)> trace)
      : name_(std::move(name)), path_(std::move(pipeName)), driver_(driver), trace_(std::move(trace)) {}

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
    // Its user opened the instance before it was listened on: the listen
    // ended at once (ERROR_PIPE_CONNECTED), and its OVERLAPPED says nothing.
    bool connectedAtOnce = false;
    // A read was started and not yet taken: only then may the OVERLAPPED be
    // waited for (a read that failed at once never writes it).
    bool readPending = false;
    DeviceClient client = 0;
    dw::FrameReader reader;
    Clock::time_point deadline;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kPipeBuffer);
  };

  void Trace(const std::string& line) const { TraceTo(trace_, line); }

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

  void Loop() {
    std::vector<std::unique_ptr<Connection>> conns;
    while (true) {
      std::vector<HANDLE> waits{stop_.Get()};
      if (listening_) waits.push_back(listening_->event.Get());
      DWORD wait = INFINITE;
      const auto now = Clock::now();
      for (const auto& c : conns) {
        waits.push_back(c->event.Get());
        if (c->reader.Started()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count() + 1;
          wait = std::min<DWORD>(wait, static_cast<DWORD>(std::max<long long>(left, 0)));
        }
      }
      const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait);
      if (woke == WAIT_OBJECT_0) break;
      if (woke == WAIT_FAILED) {
        Trace("device " + name_ + ": stops serving: " + win32::ErrorText(GetLastError()));
        break;
      }
      if (listening_ && woke == WAIT_OBJECT_0 + 1) {
        Accept(conns);
        continue;
      }
      for (std::size_t i = conns.size(); i-- > 0;) {
        Connection& c = *conns[i];
        bool gone = false;
        if (WaitForSingleObject(c.event.Get(), 0) == WAIT_OBJECT_0) {
          gone = !Read(c);
        } else if (c.reader.Started() && Clock::now() >= c.deadline) {
          Trace("device " + name_ + ": handle " + std::to_string(c.client) +
                ": frame dropped: not complete within 5000 ms");
          gone = true;
        }
        if (!gone) continue;
        const DeviceClient client = c.client;
        EndRead(c);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        driver_.OnClose(client);
      }
    }
    for (auto& c : conns) {
      EndRead(*c);
      driver_.OnClose(c->client);
    }
    if (listening_ && !listening_->connectedAtOnce) {
      CancelIoEx(listening_->pipe.Get(), nullptr);
      DWORD ignored = 0;
      GetOverlappedResult(listening_->pipe.Get(), &listening_->overlapped, &ignored, TRUE);
    }
  }

  void Accept(std::vector<std::unique_ptr<Connection>>& conns) {
    std::unique_ptr<Connection> c = std::move(listening_);
    std::string error;
    if (!Listen(false, &error)) Trace("device " + name_ + ": no further opens: " + error);
    DWORD ignored = 0;
    if (!c->connectedAtOnce && !GetOverlappedResult(c->pipe.Get(), &c->overlapped, &ignored, FALSE) &&
        GetLastError() != ERROR_PIPE_CONNECTED) {
      return;  // the user went before it was served
    }
    if (conns.size() >= kMaxConnections) {
      Trace("device " + name_ + ": refused an open: " + std::to_string(kMaxConnections) + " handles are open");
      return;
    }
    c->client = ++nextClient_;
    driver_.OnOpen(c->client);
    if (StartRead(*c)) {
      conns.push_back(std::move(c));
    } else {
      driver_.OnClose(c->client);
    }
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

  // The connection's read, if one is under way, cancelled and waited for.
  static void EndRead(Connection& c) {
    if (!c.readPending) return;
    CancelIoEx(c.pipe.Get(), &c.overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(c.pipe.Get(), &c.overlapped, &ignored, TRUE);
    c.readPending = false;
  }

  // False when the handle is gone: closed by its user, or dropped.
  bool Read(Connection& c) {
    DWORD n = 0;
    c.readPending = false;  // its event is set: the read has ended
    // ERROR_MORE_DATA: a read that took less than the user wrote, the rest comes with the next.
    if (!GetOverlappedResult(c.pipe.Get(), &c.overlapped, &n, FALSE) && GetLastError() != ERROR_MORE_DATA) {
      if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_PIPE_NOT_CONNECTED) {
        Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": " + win32::ErrorText(GetLastError()));
      }
      if (c.reader.Started()) {
        Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": closed in the middle of a frame");
      }
      return false;
    }
    std::size_t off = 0;
    while (off < n) {
      if (!c.reader.Started()) c.deadline = Clock::now() + kFrameTimeout;
      std::size_t used = 0;
      const auto state = c.reader.Feed(std::span(c.buffer.data() + off, n - off), &used);
      off += used;
      if (state == dw::FrameReader::State::kBad) return Drop(c, c.reader.error());
      if (state != dw::FrameReader::State::kComplete) continue;
      std::string error;
      const auto control = dw::DecodeControl(c.reader.kind(), c.reader.payload(), &error);
      if (!control) return Drop(c, error);
      output_.assign(control->outputSize, 0);
      const auto out = std::span(output_.data(), output_.size());
      const DeviceControlResult result = driver_.OnControl(c.client, control->code, control->input, out);
      const std::size_t count = result.ok ? std::min<std::size_t>(result.returned, out.size()) : 0;
      if (WriteAll(c.pipe.Get(), c.writeEvent.Get(),
                   dw::EncodeResult(result.ok ? dw::Status::kOk : dw::Status::kFailed, out.first(count)),
                   Clock::now() + kReplyTimeout) != Io::kOk) {
        Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": the answer could not be written");
        return false;
      }
      c.reader = dw::FrameReader();
    }
    return StartRead(c);
  }

  bool Drop(Connection& c, const std::string& why) {
    Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": frame dropped: " + why);
    WriteAll(c.pipe.Get(), c.writeEvent.Get(), dw::EncodeResult(dw::Status::kMalformed, {}),
             Clock::now() + kReplyTimeout);
    return false;
  }

  const std::string name_;
  const std::string path_;
  IDeviceDriver& driver_;
  const std::function<void(std::string_view)> trace_;
  OwnedHandle stop_;
  std::unique_ptr<Connection> listening_;  // the serving thread's once it runs
  std::vector<std::uint8_t> output_;       // the serving thread's
  DeviceClient nextClient_ = 0;            // the serving thread's
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IDevices> MakeDevices(const DeviceOptions& options) { return std::make_unique<Win32Devices>(options); }

std::unique_ptr<IDeviceHost> ServeDevice(const DeviceOptions& options, std::string_view deviceName,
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

bool IsDeviceName(std::string_view deviceName) {
  return deviceName.size() > kDevicePrefix.size() && deviceName.substr(0, kDevicePrefix.size()) == kDevicePrefix &&
         deviceName.find_first_of("\\/", kDevicePrefix.size()) == std::string_view::npos;
}

}  // namespace hestara::platform
