#include "platform/posix/posix_serial_port.h"

#include <linux/serial.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <termios.h>
#include <unistd.h>

#include "platform/mapped_serial_ports.h"
#include "platform/posix/serial_identity.h"

namespace hestara::platform::posix {

const int kLowLatencyFlag = ASYNC_LOW_LATENCY;

namespace {

class SystemDriver final : public ISerialDriver {
 public:
  std::optional<int> Flags(int fd) override {
    serial_struct info {};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return std::nullopt;
    return info.flags;
  }
  bool SetFlags(int fd, int flags) override {
    serial_struct info {};
    if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return false;
    info.flags = flags;
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
  }
};

SerialOpenError ErrorOf(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialOpenError::kNotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return SerialOpenError::kLocked;
    default:
      return SerialOpenError::kOther;
  }
}

void SetError(SerialOpenError* out, SerialOpenError value) {
  if (out != nullptr) *out = value;
}

// Consumes a pending stop request; true when there was one.
bool TakeStop(int efd) {
  std::uint64_t count = 0;
  return ::read(efd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

class PosixSerialPort final : public ISerialPort {
 public:
  PosixSerialPort(int fd, int stopRead, int stopWrite, std::string path, SerialDeviceIdentity identity,
                  ISerialDriver& driver)
      : fd_(fd),
        stopRead_(stopRead),
        stopWrite_(stopWrite),
        path_(std::move(path)),
        identity_(std::move(identity)),
        driver_(driver) {
    haveSaved_ = ::tcgetattr(fd_, &saved_) == 0;
    // The flags as found, put back on close when low latency was turned on.
    const std::optional<int> found = driver_.Flags(fd_);
    if (RequestLowLatency(driver_, fd_) == LowLatency::kTurnedOn && found) savedFlags_ = *found;
  }

  ~PosixSerialPort() override {
    RestoreLineSettings();
    if (savedFlags_) driver_.SetFlags(fd_, *savedFlags_);
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // releases the flock
    ::close(stopRead_);
    ::close(stopWrite_);
  }

  bool ApplyLineSettings() override {
    if (!haveSaved_) return false;
    termios t = saved_;
    // The line: 4800 baud, 8 data bits, no parity, one stop bit; the receiver
    // on and modem status lines not able to hang the port up (a COM port
    // never hangs up on carrier loss).
    ::cfsetispeed(&t, B4800);
    ::cfsetospeed(&t, B4800);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // Parity checking off; bytes pass unchanged (no line editing, echo,
    // signals, translation or software flow control on the binary protocol).
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | PARMRK | ISTRIP | IGNBRK | BRKINT | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    termios now {};
    if (::tcgetattr(fd_, &now) != 0 || ::cfgetospeed(&now) != B4800 || (now.c_cflag & CSIZE) != CS8 ||
        (now.c_cflag & (PARENB | CSTOPB)) != 0) {
      return false;
    }
    applied_ = true;
    // DTR and RTS on; a pseudo-terminal has no modem lines and refuses.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIS, &lines);
    return true;
  }

  void RestoreLineSettings() override {
    if (applied_ && haveSaved_) ::tcsetattr(fd_, TCSANOW, &saved_);
    applied_ = false;
  }

  SerialIo ReadByte(std::uint8_t& byte) override {
    return Transfer(stopRead_, POLLIN, [&] { return ::read(fd_, &byte, 1); });
  }

  SerialIo WriteByte(std::uint8_t byte) override {
    return Transfer(stopWrite_, POLLOUT, [&] { return ::write(fd_, &byte, 1); });
  }

  void StopRead() override { Signal(stopRead_); }
  void StopWrite() override { Signal(stopWrite_); }

  bool IsRs232() override {
    termios t {};
    return ::isatty(fd_) == 1 && ::tcgetattr(fd_, &t) == 0;
  }

  std::string DevicePath() const override { return path_; }
  SerialDeviceIdentity Identity() const override { return identity_; }

 private:
  static void Signal(int efd) {
    const std::uint64_t one = 1;
    while (::write(efd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  template <typename Io>
  SerialIo Transfer(int stopFd, short event, Io io) {
    while (true) {
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {fd_, event, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return SerialIo::kFailed;
      }
      if ((fds[0].revents & POLLIN) != 0 && TakeStop(stopFd)) return SerialIo::kStopped;
      if ((fds[1].revents & POLLNVAL) != 0) return SerialIo::kFailed;
      if (fds[1].revents == 0) continue;
      const ssize_t n = io();
      if (n == 1) return SerialIo::kOk;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        // Readiness without data after all; a hang-up stays reported below.
        if ((fds[1].revents & (POLLHUP | POLLERR)) == 0) continue;
      }
      // End of file, EIO after a hang-up, a device that has gone.
      return SerialIo::kFailed;
    }
  }

  const int fd_;
  const int stopRead_;
  const int stopWrite_;
  const std::string path_;
  const SerialDeviceIdentity identity_;
  ISerialDriver& driver_;
  std::optional<int> savedFlags_;
  termios saved_ {};
  bool haveSaved_ = false;
  bool applied_ = false;
};

class PosixSerialPorts final : public MappedSerialPorts {
 public:
  using MappedSerialPorts::MappedSerialPorts;

 private:
  std::string SystemDevice(int comNumber) const override { return "/dev/ttyS" + std::to_string(comNumber - 1); }

  std::unique_ptr<ISerialPort> OpenDevice(const std::string& devicePath, SerialOpenError* error) override {
    return OpenSerialDevice(devicePath, error);
  }

  std::unique_ptr<ISerialPort> ReopenDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                            SerialOpenError* error, std::string* why) override {
    return ReopenSerialDevice(devicePath, was, error, why);
  }

  bool ProbeDevice(const std::string& devicePath) override {
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
};

}  // namespace

// Whether any process has the terminal as its controlling terminal (the
// seventh field of /proc/PID/stat, after the parenthesised name).
bool IsControllingTerminal(dev_t device) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + e->d_name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    char state = 0;
    long long ppid = 0, group = 0, session = 0, tty = 0;
    if (!close || std::sscanf(close + 1, " %c %lld %lld %lld %lld", &state, &ppid, &group, &session, &tty) != 5 ||
        tty == 0) {
      continue;
    }
    // tty_nr: the major number in bits 15..8, the minor in bits 7..0 and 31..20.
    const auto major = static_cast<unsigned>((tty >> 8) & 0xFFF);
    const auto minor = static_cast<unsigned>((tty & 0xFF) | ((tty >> 12) & 0xFFF00));
    if (major == ::major(device) && minor == ::minor(device)) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

namespace {

// Opens the device; with was, only when it is plausibly that device (the
// checks come before the lock and the driver flags, so a device that is
// refused is left as it was).
std::unique_ptr<ISerialPort> OpenDevice(const std::string& devicePath, const SerialDeviceIdentity* was,
                                        SerialOpenError* error, std::string* why, ISerialDriver& driver) {
  SetError(error, SerialOpenError::kNone);
  if (devicePath.empty()) {
    SetError(error, SerialOpenError::kNotFound);
    return nullptr;
  }
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetError(error, ErrorOf(errno));
    return nullptr;
  }
  auto refuse = [&](SerialOpenError value) -> std::unique_ptr<ISerialPort> {
    ::close(fd);
    SetError(error, value);
    return nullptr;
  };
  struct stat st {};
  const bool isDevice = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
  // The controlling terminal of a session belongs to a login or a terminal
  // window, never to an interface. A link left behind by a simulator that was
  // killed may point at a pseudo-terminal number the system has since given
  // to someone's shell: the bridge must not write to it.
  if (isDevice && IsControllingTerminal(st.st_rdev)) {
    if (why != nullptr) *why = "it is the controlling terminal of a session";
    return refuse(was != nullptr ? SerialOpenError::kNotTheSame : SerialOpenError::kOther);
  }
  SerialDeviceIdentity identity;
  if (isDevice) identity = IdentityOf(st.st_rdev);
  if (was != nullptr) {
    if (!PlausiblySame(*was, identity, why)) return refuse(SerialOpenError::kNotTheSame);
    if (identity.kind == SerialDeviceIdentity::Kind::kPseudoTerminal) {
      if (st.st_uid != ::geteuid()) {
        if (why != nullptr) *why = "the pseudo-terminal belongs to another user";
        return refuse(SerialOpenError::kNotTheSame);
      }
      if (const int holder = OtherHolderOf(st.st_rdev); holder != 0) {
        if (why != nullptr) *why = "the pseudo-terminal is held open by process " + std::to_string(holder);
        return refuse(SerialOpenError::kNotTheSame);
      }
    }
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse(errno == EWOULDBLOCK ? SerialOpenError::kLocked : SerialOpenError::kOther);
  }
  // Keeps out programs that do not take the lock (not the superuser).
  ::ioctl(fd, TIOCEXCL);
  const int stopRead = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int stopWrite = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopRead < 0 || stopWrite < 0) {
    if (stopRead >= 0) ::close(stopRead);
    if (stopWrite >= 0) ::close(stopWrite);
    ::ioctl(fd, TIOCNXCL);
    return refuse(SerialOpenError::kOther);
  }
  return std::make_unique<PosixSerialPort>(fd, stopRead, stopWrite, devicePath, std::move(identity), driver);
}

}  // namespace

ISerialDriver& SystemSerialDriver() {
  static SystemDriver driver;
  return driver;
}

LowLatency RequestLowLatency(ISerialDriver& driver, int fd) {
  const std::optional<int> flags = driver.Flags(fd);
  if (!flags) return LowLatency::kNotOffered;
  if ((*flags & kLowLatencyFlag) != 0) return LowLatency::kAlreadyOn;
  return driver.SetFlags(fd, *flags | kLowLatencyFlag) ? LowLatency::kTurnedOn : LowLatency::kRefused;
}

std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error,
                                              ISerialDriver& driver) {
  return OpenDevice(devicePath, nullptr, error, nullptr, driver);
}

std::unique_ptr<ISerialPort> ReopenSerialDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                                SerialOpenError* error, std::string* why, ISerialDriver& driver) {
  return OpenDevice(devicePath, &was, error, why, driver);
}

std::unique_ptr<ISerialPorts> CreateSerialPorts(ISettingsStore& settings) {
  return std::make_unique<PosixSerialPorts>(settings);
}

}  // namespace hestara::platform::posix
