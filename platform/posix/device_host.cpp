// The serving side of a device: one thread accepts the opens, reads each
// handle's control frames and runs the driver's calls one at a time. It
// never waits for one handle: answers are written without waiting, what a
// user does not take at once is queued for it (bounded), and at the
// descriptor limit it refuses new opens instead of spinning on them.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/device_serving.h"
#include "platform/device_wire.h"
#include "platform/posix/posix_devices.h"
#include "platform/posix/endpoint.h"

namespace hestara::platform {
namespace {

namespace ep = posix::endpoint;
namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;

// Reads of one handle per turn of the loop, so one that writes without end
// cannot keep the others waiting.
constexpr int kReadsPerTurn = 4;
// Opens taken per turn of the loop.
constexpr int kAcceptsPerTurn = 64;

int MillisUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// The lowest descriptor number an open may not get: at and above it the
// descriptors are the reserve of the rest of the program.
int FirstReservedDescriptor() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 30;
  const auto soft = static_cast<long long>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
  return static_cast<int>(std::max<long long>(soft - static_cast<long long>(kDeviceDescriptorReserve), 0));
}

class PosixDeviceHost final : public IDeviceHost {
 public:
  PosixDeviceHost(std::string name, std::string path, ep::Fd listenFd, ino_t inode, IDeviceDriver& driver,
                  std::function<void(std::string_view)> trace)
      : name_(name), path_(std::move(path)), listen_(std::move(listenFd)), inode_(inode),
        serving_(std::move(name), driver, std::move(trace)), spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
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
  struct Connection {
    ep::Fd fd;
    ServedHandle handle;
    // Answers not yet taken by the user: out from sent on.
    std::vector<std::uint8_t> out;
    std::size_t sent = 0;
    std::size_t Waiting() const { return out.size() - sent; }
  };

  void Trace(const std::string& line) const { serving_.Trace(line); }

  void Loop() {
    std::vector<Connection> conns;
    std::vector<pollfd> fds;
    std::vector<std::uint8_t> buffer(16384);
    while (!stop_) {
      const auto now = Clock::now();
      // While no descriptor is free the listening socket is not watched (it
      // would be ready at once, again and again) until the pause has passed.
      const bool accepting = now >= acceptPausedUntil_;
      fds.clear();
      fds.push_back({wake_.get(), POLLIN, 0});
      fds.push_back({listen_.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
      int wait = accepting ? -1 : MillisUntil(acceptPausedUntil_, now);
      for (const auto& c : conns) {
        fds.push_back({c.fd.get(), static_cast<short>(POLLIN | (c.Waiting() ? POLLOUT : 0)), 0});
        if (c.handle.reader.Started()) {
          const int ms = MillisUntil(c.handle.deadline, now);
          wait = wait < 0 ? ms : std::min(wait, ms);
        }
      }
      if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
        Trace(std::string("device ") + name_ + ": stops serving: poll: " + std::strerror(errno));
        break;
      }
      if (fds[0].revents) wake_.Drain();
      const std::size_t polled = conns.size();
      std::vector<bool> gone(polled, false);
      for (std::size_t i = 0; i < polled; ++i) {
        Connection& c = conns[i];
        const short revents = fds[2 + i].revents;
        if (revents & POLLOUT) gone[i] = !Flush(c);
        if (!gone[i] && (revents & (POLLIN | POLLHUP | POLLERR))) {
          gone[i] = !Read(c, buffer);
        } else if (!gone[i]) {
          gone[i] = serving_.Overdue(c.handle, Clock::now());
        }
      }
      for (std::size_t i = polled; i-- > 0;) {
        if (!gone[i]) continue;
        const ServedHandle handle = std::move(conns[i].handle);
        conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        serving_.Close(handle);
      }
      if (fds[1].revents & POLLIN) Accept(conns);
    }
    for (auto& c : conns) serving_.Close(c.handle);
  }

  void Accept(std::vector<Connection>& conns) {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
      ep::Fd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) OutOfDescriptors(err);
        return;
      }
      if (!spare_) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      std::string who;
      if (!ep::PeerIsOwnUser(fd.get(), &who)) {
        Trace("device " + name_ + ": refused a peer of uid " + who);
        continue;
      }
      if (fd.get() >= FirstReservedDescriptor()) {
        serving_.AtLimit("descriptor", "refuses new opens: " + std::to_string(conns.size()) +
                                           " handles are open and the descriptors left (at most " +
                                           std::to_string(kDeviceDescriptorReserve) +
                                           ") are kept for the driver's own work");
        Refuse(fd.get());
        continue;
      }
      serving_.Freed("descriptors are free again; new opens are served");
      conns.push_back(Connection{std::move(fd), serving_.Open(), {}, 0});
    }
  }

  static void Refuse(int fd) { ep::WriteNow(fd, dw::EncodeResult(dw::Status::kRefused, {})); }

  // accept() found no free descriptor: the spare one makes room to take the
  // users that knock now and refuse them, so they learn it at once; then
  // accepting pauses, while the handles there are still served.
  void OutOfDescriptors(int err) {
    serving_.AtLimit("descriptor", std::string("cannot accept an open: ") + std::strerror(err) +
                                       "; new opens are refused and accepting pauses for " +
                                       std::to_string(kDeviceNoDescriptorPause.count()) + " ms at a time");
    for (int i = 0; i < kAcceptsPerTurn && spare_; ++i) {
      spare_.reset();
      ep::Fd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd) Refuse(fd.get());
      const bool more = static_cast<bool>(fd);
      fd.reset();
      spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!more) break;
    }
    acceptPausedUntil_ = Clock::now() + kDeviceNoDescriptorPause;
  }

  // Writes what the user takes now; false when the handle is gone.
  bool Flush(Connection& c) {
    while (c.Waiting() > 0) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.Waiting(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return false;  // the user has gone
    }
    if (c.sent == c.out.size()) {
      c.out.clear();
      c.sent = 0;
    } else if (c.sent > c.out.size() / 2) {
      c.out.erase(c.out.begin(), c.out.begin() + static_cast<std::ptrdiff_t>(c.sent));
      c.sent = 0;
    }
    return !serving_.TooManyWaiting(c.handle, c.Waiting());
  }

  // False when the handle is gone: closed by its user, or dropped.
  bool Read(Connection& c, std::vector<std::uint8_t>& buffer) {
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      const ssize_t n = ::recv(c.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n == 0) {
        serving_.ClosedByUser(c.handle);
        return false;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (!serving_.Take(c.handle, std::span(buffer.data(), static_cast<std::size_t>(n)), c.out)) {
        // The malformed answer goes after those waiting, as far as the user
        // takes it now; then the handle is closed.
        ep::WriteNow(c.fd.get(), std::span(c.out.data() + c.sent, c.Waiting()));
        return false;
      }
      if (!Flush(c)) return false;
    }
    return true;
  }

  const std::string name_;
  const std::string path_;
  ep::Fd listen_;
  const ino_t inode_;
  DeviceServing serving_;  // the serving thread's
  std::atomic<bool> stop_{false};
  ep::WakeFd wake_;
  // The serving thread's: a descriptor held for taking and refusing opens
  // when none is free, and until when accepting pauses.
  ep::Fd spare_;
  Clock::time_point acceptPausedUntil_{};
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
