// Pseudo-terminal pairs and serial devices as byte lines (POSIX).
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hestara::platform {

namespace {

// Reads errno, so it must be called before close or any other call can replace the failing call's
// value.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Raw mode: no echo, no line editing, no translation, 8 data bits, reads
// return single bytes.
bool MakeRaw(int fd, std::string* error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    if (error) *error = SystemError("tcgetattr");
    return false;
  }
  cfmakeraw(&t);
  // CLOCAL ignores the modem control lines, so a device without a carrier still works; CREAD turns
  // the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // One stop bit and no parity.
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B4800);
  cfsetospeed(&t, B4800);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (error) *error = SystemError("tcsetattr");
    return false;
  }
  return true;
}

// The kernel may end a timed wait up to the thread's timer slack (50 us by
// default) late; the line's pacing wants it on time.
void PreciseTimeouts() {
  thread_local bool done = false;
  if (!done) {
    // The slack is in nanoseconds and belongs to the calling thread, which is why the flag is
    // thread_local: a thread sets it once, at its first wait.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    done = true;
  }
}

// One byte line over a non-blocking descriptor. It owns its descriptors and closes them when it
// goes. keepOpenFd is the far side of a pseudo-terminal, or -1 for a real device; wakeFd is an
// eventfd that ends a wait early.
class FdLine : public IByteLine {
 public:
  static constexpr int kUnreadLimit = 1024;

  FdLine(int fd, int keepOpenFd, int wakeFd, std::string peerPath, std::string linkPath)
      : fd_(fd), keepOpenFd_(keepOpenFd), wakeFd_(wakeFd), peerPath_(std::move(peerPath)),
        linkPath_(std::move(linkPath)) {}

  ~FdLine() override {
    if (!linkPath_.empty()) {
      // Remove the link only while it still points at this pair.
      char target[4096];
      // readlink does not end the text with a zero, so its length comes from n.
      const auto n = readlink(linkPath_.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == peerPath_) unlink(linkPath_.c_str());
    }
    close(fd_);
    if (keepOpenFd_ >= 0) close(keepOpenFd_);
    close(wakeFd_);
  }

  LineIo ReadByte(std::uint8_t& byte, int timeoutMs) override {
    // Widened to 64 bits before multiplying: 3000000 ms is 3000000000 us, too much for an int. A
    // negative timeout waits without end.
    return Move(POLLIN, timeoutMs < 0 ? -1 : std::int64_t{timeoutMs} * 1000, [&] { return read(fd_, &byte, 1); });
  }

  LineIo ReadByteWithin(std::uint8_t& byte, std::int64_t timeoutMicros) override {
    return Move(POLLIN, timeoutMicros, [&] { return read(fd_, &byte, 1); });
  }

  LineIo WriteByte(std::uint8_t byte, int timeoutMs) override {
    if (keepOpenFd_ >= 0) {
      // Nobody reads the far side: what piled up there is lost, as on a
      // line without a listener, so a program that opens it later does not
      // get a burst of old bytes and the writer never blocks.
      int waiting = 0;
      // Asked on the far side's own descriptor, this counts what its reader has not yet taken. At
      // 1024 bytes the whole backlog is dropped, not just the oldest part.
      if (ioctl(keepOpenFd_, TIOCINQ, &waiting) == 0 && waiting >= kUnreadLimit) tcflush(keepOpenFd_, TCIFLUSH);
    }
    return Move(POLLOUT, timeoutMs < 0 ? -1 : std::int64_t{timeoutMs} * 1000, [&] { return write(fd_, &byte, 1); });
  }

  void Interrupt() override {
    // The eventfd keeps the count until a wait reads it, so an interrupt sent between two calls
    // ends the next one. Several sent before that read merge into one.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
  }

  std::string PeerPath() const override { return peerPath_; }

 private:
  // Waits until the line is ready or a wake arrives, then lets op move one byte. op must return
  // what read or write returns, with errno still intact.
  template <typename Op>
  LineIo Move(short events, std::int64_t timeoutMicros, Op op) {
    using Clock = std::chrono::steady_clock;
    PreciseTimeouts();
    // Fixed once before the loop, so retries after a signal or a false readiness do not lengthen
    // the wait.
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutMicros < 0 ? 0 : timeoutMicros);
    for (;;) {
      timespec wait{};
      timespec* waitFor = nullptr;
      if (timeoutMicros >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        // With no time left, wait stays zero and ppoll only looks: a timeout of 0 still takes a
        // byte that is already there.
        if (left > 0) {
          wait.tv_sec = static_cast<time_t>(left / 1000000000);
          wait.tv_nsec = static_cast<long>(left % 1000000000);
        }
        waitFor = &wait;
      }
      pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
      const int r = ppoll(fds, 2, waitFor, nullptr);
      if (r < 0) {
        if (errno == EINTR) continue;
        return LineIo::kFailed;
      }
      // Looked at before the line, so an interrupt wins over a ready byte, which stays queued for
      // the next call. Reading the count resets it; otherwise later waits would end at once too.
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = read(wakeFd_, &count, sizeof count);
        return LineIo::kInterrupted;
      }
      if (r == 0) return LineIo::kTimeout;
      // Tested before the hang-up flags, so bytes still queued when the far side closes are
      // delivered first.
      if (fds[0].revents & events) {
        const auto n = op();
        if (n == 1) return LineIo::kOk;
        // The readiness was gone by the time of the call; wait again for what is left of the time.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return LineIo::kFailed;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return LineIo::kFailed;
    }
  }

  int fd_;
  int keepOpenFd_;
  int wakeFd_;
  std::string peerPath_;
  std::string linkPath_;
};

}  // namespace

// Sets up the pair, then the optional link. A failing step closes what was opened before it; on
// success the FdLine takes over all three descriptors.
std::unique_ptr<IByteLine> CreatePseudoTerminal(const std::string& linkPath, std::string* error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    if (error) *error = SystemError("posix_openpt");
    return nullptr;
  }
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    if (error) *error = SystemError("pseudo-terminal set-up");
    close(master);
    return nullptr;
  }
  // The simulator keeps the far side open itself, so the line stays up while
  // the bridge closes and reopens it.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = SystemError(std::string("open ") + name);
    close(master);
    return nullptr;
  }
  // Move relies on EAGAIN instead of a blocking call, hence O_NONBLOCK. MakeRaw writes its own
  // error text, so the fcntl text goes in only when none is there.
  if (!MakeRaw(slave, error) || fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
    if (error && error->empty()) *error = SystemError("fcntl");
    close(slave);
    close(master);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (error) *error = SystemError("eventfd");
    close(slave);
    close(master);
    return nullptr;
  }
  if (!linkPath.empty()) {
    struct stat st {};
    // lstat looks at the link itself, so a link left dangling by an earlier run is found and
    // replaced.
    if (lstat(linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        if (error) *error = linkPath + ": exists and is not a symbolic link";
        close(wake);
        close(slave);
        close(master);
        return nullptr;
      }
      unlink(linkPath.c_str());
    }
    if (symlink(name, linkPath.c_str()) != 0) {
      if (error) *error = SystemError("symlink " + linkPath);
      close(wake);
      close(slave);
      close(master);
      return nullptr;
    }
  }
  return std::make_unique<FdLine>(master, slave, wake, name, linkPath);
}

std::unique_ptr<IByteLine> AttachSerialDevice(const std::string& path, std::string* error) {
  // O_NONBLOCK also keeps open from waiting for a carrier on a serial port.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = SystemError("open " + path);
    return nullptr;
  }
  if (!isatty(fd)) {
    if (error) *error = path + ": not a terminal device";
    close(fd);
    return nullptr;
  }
  if (!MakeRaw(fd, error)) {
    close(fd);
    return nullptr;
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    if (error) *error = SystemError("eventfd");
    close(fd);
    return nullptr;
  }
  // With -1 WriteByte never flushes, and with an empty link path the destructor removes nothing.
  return std::make_unique<FdLine>(fd, -1, wake, path, std::string());
}

}  // namespace hestara::platform
