// The serving side of a device: one thread accepts the opens, reads each
// handle's control frames and runs the driver's calls one at a time.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/device_wire.h"
#include "platform/posix/devices.h"
#include "platform/posix/endpoint.h"

namespace hestara::platform {
namespace {

namespace ep = posix::endpoint;
namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;

// A frame begun must be complete within this time, or the handle is dropped.
constexpr std::chrono::milliseconds kFrameTimeout{5000};
// How long the driver waits for a user to take its answer.
constexpr int kReplyTimeoutMs = 1000;

// The serving thread itself waits here, so a user that does not read its answer delays the other
// handles, but for about kReplyTimeoutMs at most. The limit covers the whole answer, not each
// send. False means the answer may have gone out in part, and the handle cannot be used further.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

// The driver's OnOpen, OnControl and OnClose run on the one serving thread, so they never overlap
// for this host. The driver is held by reference and must outlive the host. Handles live in a
// vector local to Loop, which therefore needs no lock; other threads reach the loop only through
// stop_ and wake_.
class PosixDeviceHost final : public IDeviceHost {
 public:
  PosixDeviceHost(std::string name, std::string path, ep::Fd listenFd, ino_t inode, IDeviceDriver& driver,
                  std::function<void(std::string_view)> trace)
      : name_(std::move(name)), path_(std::move(path)), listen_(std::move(listenFd)), inode_(inode),
        driver_(driver), trace_(std::move(trace)) {
    thread_ = std::thread([this] { Loop(); });
  }

  ~PosixDeviceHost() override {
    // Set before the signal, so the woken loop finds it. The join then waits for a driver call
    // still running and for the OnClose of the handles left open.
    stop_ = true;
    wake_.Signal();
    if (thread_.joinable()) thread_.join();
    struct stat st {};
    // The inode tells whether the path still names this host's socket; one that another driver has
    // put there since must stay.
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

  const std::string& Path() const override { return path_; }

 private:
  // deadline has a meaning only while the reader has begun a frame.
  struct Connection {
    ep::Fd fd;
    DeviceClient client;
    dw::FrameReader reader;
    Clock::time_point deadline;
  };

  void Trace(const std::string& line) const {
    if (trace_) {
      trace_(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  void Loop() {
    std::vector<Connection> conns;
    std::vector<pollfd> fds;
    std::vector<std::uint8_t> buffer(16384);
    std::vector<std::uint8_t> output(kMaxDeviceOutput);
    while (!stop_) {
      fds.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      fds.push_back({listen_.get(), POLLIN, 0});
      // Stays -1, to wait without limit, unless some handle is inside a frame; then the nearest
      // deadline decides.
      int wait = -1;
      const auto now = Clock::now();
      for (const auto& c : conns) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        if (c.reader.Started()) {
          // The cast drops fractions, so 0.4 ms left would give 0 and make poll spin; adding one
          // gives 1. A deadline already passed is raised to 0 below, since a negative value would
          // wait forever.
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
          const int ms = static_cast<int>(std::max<long long>(left, 0));
          wait = wait < 0 ? ms : std::min(wait, ms);
        }
      }
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
        Trace(std::string("device ") + name_ + ": stops serving: poll: " + std::strerror(errno));
        break;
      }
      if (fds[0].revents) wake_.Drain();
      // fds and gone match conns by index for this many entries, so conns must not change until
      // the handles have been looked at.
      const std::size_t polled = conns.size();
      std::vector<bool> gone(polled, false);
      for (std::size_t i = 0; i < polled; ++i) {
        Connection& c = conns[i];
        if (fds[2 + i].revents) {
          // A handle with something to read is read even when its deadline has just passed, so
          // bytes that arrived in time are not lost to a late wake-up.
          gone[i] = !Read(c, buffer, output);
        } else if (c.reader.Started() && Clock::now() >= c.deadline) {
          Trace("device " + name_ + ": handle " + std::to_string(c.client) +
                ": frame dropped: not complete within 5000 ms");
          gone[i] = true;
        }
      }
      // Goes backwards so that an erase does not shift the indices still to come: with 0 and 2
      // gone, 2 is erased first and 0 keeps its place. The client number is copied because the
      // entry is destroyed before OnClose.
      for (std::size_t i = polled; i-- > 0;) {
        if (!gone[i]) continue;
        const DeviceClient client = conns[i].client;
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        driver_.OnClose(client);
      }
      // Comes after the removals because a new connection has no entry in fds or gone.
      if (fds[1].revents & POLLIN) Accept(conns);
    }
    // Reached on a stop and on a failed poll, so that each OnOpen still gets its OnClose.
    for (auto& c : conns) driver_.OnClose(c.client);
  }

  // Accepts until accept4 fails, which needs a non-blocking listener: otherwise the call after the
  // last waiting peer would hold the thread. A refused peer gets no number and the driver does not
  // hear of it.
  void Accept(std::vector<Connection>& conns) {
    for (;;) {
      ep::Fd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) return;
      std::string who;
      if (!ep::PeerIsOwnUser(fd.get(), &who)) {
        Trace("device " + name_ + ": refused a peer of uid " + who);
        continue;
      }
      // The first handle is 1, and numbers are not reused after a close, so the driver can tell a
      // new handle from an old one.
      const DeviceClient client = ++nextClient_;
      conns.push_back(Connection{std::move(fd), client, {}, {}});
      driver_.OnOpen(client);
    }
  }

  // False when the handle is gone: closed by its user, or dropped.
  bool Read(Connection& c, std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& output) {
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0) {
        if (c.reader.Started()) {
          Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": closed in the middle of a frame");
        }
        return false;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        // Nothing left to read keeps the handle; other errors end it.
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(n)) {
        // Set at the first byte of a frame and not moved by later ones, so a frame sent in small
        // pieces still has five seconds in total.
        if (!c.reader.Started()) c.deadline = Clock::now() + kFrameTimeout;
        std::size_t used = 0;
        const auto state = c.reader.Feed(std::span(buffer.data() + off, static_cast<std::size_t>(n) - off), &used);
        off += used;
        if (state == dw::FrameReader::State::kBad) return Drop(c, c.reader.error());
        // Feed must consume at least one byte whenever it wants more, or this loop would not end.
        // What follows a complete frame in the buffer is fed as the start of the next.
        if (state != dw::FrameReader::State::kComplete) continue;
        std::string error;
        const auto control = dw::DecodeControl(c.reader.kind(), c.reader.payload(), &error);
        if (!control) return Drop(c, error);
        const auto out = std::span(output.data(), control->outputSize);
        // The output buffer is shared by the handles. Clearing it keeps the bytes of an earlier
        // answer from reaching another user when the driver reports more than it wrote.
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        DeviceControlResult result = driver_.OnControl(c.client, control->code, control->input, out);
        // The driver's count is cut to what the user asked for: 300 returned for an output of 256
        // sends 256. A failed call sends no data.
        const std::size_t count = result.ok ? std::min<std::size_t>(result.returned, out.size()) : 0;
        if (!WriteAll(c.fd.get(), dw::EncodeResult(result.ok ? dw::Status::kOk : dw::Status::kFailed,
                                                   out.first(count)))) {
          Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": the answer could not be written");
          return false;
        }
        // A new reader counts as not started, so the next byte begins a frame with a deadline of
        // its own.
        c.reader = dw::FrameReader();
      }
    }
  }

  // After a bad frame the start of the next cannot be found, so the handle ends. The malformed
  // status is sent if the user still takes it, and the result is false either way, for Read to
  // pass on.
  bool Drop(Connection& c, const std::string& why) {
    Trace("device " + name_ + ": handle " + std::to_string(c.client) + ": frame dropped: " + why);
    WriteAll(c.fd.get(), dw::EncodeResult(dw::Status::kMalformed, {}));
    return false;
  }

  const std::string name_;
  const std::string path_;
  ep::Fd listen_;
  const ino_t inode_;
  IDeviceDriver& driver_;
  const std::function<void(std::string_view)> trace_;
  std::atomic<bool> stop_{false};
  ep::WakeFd wake_;
  DeviceClient nextClient_ = 0;  // serving thread only
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IDeviceHost> ServePosixDevice(const PosixDeviceOptions& options, std::string_view deviceName,
                                              IDeviceDriver& driver, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<IDeviceHost> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  const std::string file = DeviceFileName(deviceName);
  if (file.empty()) return fail("\"" + std::string(deviceName) + "\" is not a device name");
  const std::string dir = PosixDeviceDir(options);
  std::string dirError;
  if (!ep::PrepareRuntimeDir(dir, &dirError)) return fail(dirError);
  const std::string path = dir + "/" + file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a device socket");
    ep::Fd probe;
    std::string connectError;
    // An answer proves that a driver is running, and only a socket found stale is removed. Other
    // outcomes leave the file as it is and let the publishing step decide.
    switch (ep::Connect(path, &probe, &connectError)) {
      case ep::ConnectStatus::kOk: return fail("device " + file + " is already served by a running driver (" + path + ")");
      case ep::ConnectStatus::kOtherUser: return fail(connectError);
      case ep::ConnectStatus::kStale:
        ::unlink(path.c_str());  // left by a driver that has ended
        break;
      default: break;
    }
  }
  // Listening before it has its name, so an open never meets it unanswered;
  // the name is taken only if no other driver took it meanwhile.
  bool taken = false;
  std::string listenError;
  // taken reports a driver that took the name after the probe above, which gives the same message
  // as one found there.
  ep::Fd fd = ep::ListenAndPublish(dir, 'd', path, "device", &taken, &listenError);
  if (taken) return fail("device " + file + " is already served by a running driver (" + path + ")");
  if (!fd) return fail(listenError);
  // The inode is read once the name is in place, for the destructor to compare with.
  if (::lstat(path.c_str(), &st) != 0) return fail("cannot examine " + path);
  return std::make_unique<PosixDeviceHost>(file, path, std::move(fd), st.st_ino, driver, options.trace);
}

}  // namespace hestara::platform
