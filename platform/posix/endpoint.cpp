#include "platform/posix/endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

namespace hestara::platform::posix::endpoint {
namespace {

// HandleFromName relies on the lengths of the first pair, one and five characters, and
// RemoveDeadLeftovers on those of the second, one and four.
constexpr char kPrefix[] = "w";
constexpr char kSuffix[] = ".sock";
constexpr char kTempPrefix[] = "t";
constexpr char kTempSuffix[] = ".tmp";

bool MakeAddress(const std::string& path, std::string_view what, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path as long as sun_path is already too long. It is
  // refused rather than cut, since a cut path would name another file.
  if (path.size() >= sizeof(addr->sun_path)) {
    if (error) *error = std::string(what) + " path too long: " + path;
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Returns 0 for a deadline that has passed, which callers treat as a timeout. With 5.3 ms left the
// cast gives 5 and the result is 6; less than a whole millisecond counts as passed. The cap keeps
// the value within an int.
int MillisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Round up so that a wait never ends just before its deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // The other object gives up its descriptor first, so only one of the two ever closes it.
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  // Without this descriptor a waiting thread could not be woken, so the process stops here.
  if (!fd_) {
    std::perror("eventfd");
    std::abort();
  }
}

// Adds to the event counter, which keeps the descriptor readable until Drain. A write can only be
// turned away when the counter is full, and then the descriptor is readable anyway, so the result
// is ignored.
void WakeFd::Signal() const {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof(one));
}

// One read sets the counter back to zero, so several signals sent before it cause a single wake.
// With nothing pending it returns at once.
void WakeFd::Drain() const {
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &value, sizeof(value));
}

// The first non-empty source wins: the argument, then the two environment variables, then a
// directory in /tmp. The user id in that last name keeps users apart. Nothing is created or
// checked here; PrepareRuntimeDir does that.
std::string ResolveRuntimeDir(std::string_view override) {
  if (!override.empty()) return std::string(override);
  if (const char* env = std::getenv("HESTARA_RUNTIME_DIR"); env && *env) return env;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/hestara";
  return "/tmp/hestara-" + std::to_string(::geteuid());
}

// Error must not be null. An existing directory is accepted by mkdir's EEXIST and then has to pass
// the same checks as a new one. Only the last path component is created.
bool PrepareRuntimeDir(const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "no runtime directory";
    return false;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create runtime directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a final symbolic link, so a link to a directory fails the next test.
  if (::lstat(dir.c_str(), &st) != 0) {
    *error = "cannot examine runtime directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "runtime directory " + dir + " is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "runtime directory " + dir + " belongs to another user";
    return false;
  }
  // Anyone with write permission could replace the sockets inside. Mode 0755 passes, 0775 does
  // not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *error = "runtime directory " + dir + " can be written by other users";
    return false;
  }
  return true;
}

// The handle is written as eight lowercase hex digits: 42 gives "w0000002a.sock". HandleFromName
// reads the same form back.
std::string EndpointName(std::uint32_t handle) {
  char name[32];
  std::snprintf(name, sizeof(name), "%s%08x%s", kPrefix, handle, kSuffix);
  return name;
}

std::string EndpointPath(const std::string& dir, std::uint32_t handle) {
  return dir + "/" + EndpointName(handle);
}

// Accepts exactly what EndpointName writes for a nonzero handle. Uppercase digits are refused, so
// one handle cannot appear under two names.
std::optional<std::uint32_t> HandleFromName(std::string_view name) {
  constexpr std::size_t kLen = 1 + 8 + 5;
  if (name.size() != kLen || name.substr(0, 1) != kPrefix || name.substr(9) != kSuffix) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name.substr(1, 8)) {
    // Each digit moves the earlier ones up four bits: "2a" at the end gives 2, then 2 * 16 + 10 =
    // 42. Eight digits fill the 32 bits exactly.
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::vector<EndpointEntry> ListEndpointEntries(const std::string& dir) {
  std::vector<EndpointEntry> found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const auto handle = HandleFromName(e->d_name);
      if (!handle) continue;
      struct stat st {};
      // A symbolic link is examined itself, not its target, so only real sockets are listed. An
      // entry that vanished since readdir is skipped.
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
      if (st.st_nlink > 1) continue;  // still being published: its change time is about to change
      found.push_back({*handle, static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_ctim.tv_sec),
                       static_cast<long long>(st.st_ctim.tv_nsec)});
    }
    ::closedir(d);
  }
  // Oldest change time first, with the handle deciding ties, so the order does not depend on how
  // the directory is read.
  std::sort(found.begin(), found.end(), [](const EndpointEntry& a, const EndpointEntry& b) {
    return std::tie(a.changedSec, a.changedNsec, a.handle) < std::tie(b.changedSec, b.changedNsec, b.handle);
  });
  return found;
}

std::vector<std::uint32_t> ListEndpoints(const std::string& dir) {
  std::vector<std::uint32_t> out;
  for (const auto& e : ListEndpointEntries(dir)) out.push_back(e.handle);
  return out;
}

// Removes temporary sockets whose creating process no longer exists. Only names with the endpoint
// letter are considered, not those made by ListenAndPublish with another letter.
void RemoveDeadLeftovers(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < 6 || name.substr(0, 1) != kTempPrefix || !name.ends_with(kTempSuffix)) continue;
    // The number stops at the dash: "t1234-0.tmp" gives 1234. Only ESRCH proves the process gone;
    // EPERM means it runs under another user. Names are collected first and deleted after the
    // scan, so the directory is not changed while it is read.
    const long pid = std::strtol(e->d_name + 1, nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : dead) ::unlink((dir + "/" + name).c_str());
}

// Returns a nonzero handle not yet given out in this process. Another process may still hold the
// same one, which ClaimEndpoint reports through taken.
std::uint32_t NextHandleCandidate() {
  static std::mutex mu;
  static std::set<std::uint32_t> given;
  static std::uint64_t counter = 0;
  std::lock_guard lock(mu);
  const auto pid = static_cast<std::uint64_t>(::getpid());
  for (;;) {
    const std::uint64_t n = counter++;
    std::uint64_t h;
    // Process 5 with counter 3 gives 5 * 1024 + 3 = 5123. A pid below 2^22 shifted by ten still
    // fits 32 bits, so processes with different pids get separate ranges.
    if (n < 1024 && pid < (1u << 22)) {
      h = (pid << 10) | n;
    } else {
      // Beyond the first 1024 windows of a process: a mix of pid and counter.
      std::uint64_t z = (pid << 32) ^ n ^ 0x9e3779b97f4a7c15ULL;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      h = (z ^ (z >> 31)) & 0xFFFFFFFFu;
    }
    const auto handle = static_cast<std::uint32_t>(h);
    // Mixed values can repeat or be zero; the loop then goes on with the next counter.
    if (handle != 0 && given.insert(handle).second) return handle;
  }
}

Fd ClaimEndpoint(const std::string& dir, std::uint32_t handle, bool* taken, std::string* error) {
  return ListenAndPublish(dir, kTempPrefix[0], EndpointPath(dir, handle), "endpoint", taken, error);
}

// Returns a listening socket published at path, or an empty Fd. When the name exists, *taken is
// set and *error is left alone, so the caller can tell a collision from a failure.
Fd ListenAndPublish(const std::string& dir, char tempLetter, const std::string& path, std::string_view what,
                    bool* taken, std::string* error) {
  *taken = false;
  static std::atomic<unsigned> tempCounter{0};
  // The pid separates processes and the counter separates calls within one, so concurrent callers
  // do not share a temporary name.
  const std::string temp = dir + "/" + tempLetter + std::to_string(::getpid()) + "-" +
                           std::to_string(tempCounter.fetch_add(1)) + kTempSuffix;
  sockaddr_un addr{};
  // The public path is only checked for length. The second call overwrites addr, so that bind uses
  // the temporary path; swapping the two would bind the public name too early.
  if (!MakeAddress(path, what, &addr, error) || !MakeAddress(temp, what, &addr, error)) return Fd();
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    *error = std::string("socket: ") + std::strerror(errno);
    return Fd();
  }
  ::unlink(temp.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    *error = "cannot bind " + temp + ": " + std::strerror(errno);
    return Fd();
  }
  ::chmod(temp.c_str(), 0600);
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    *error = std::string("listen: ") + std::strerror(errno);
    ::unlink(temp.c_str());
    return Fd();
  }
  // The socket listens before it gets its public name, so nobody ever finds
  // it unanswered. The name is taken by a rename that fails when the name
  // exists, so the file is published once, with the change time it keeps
  // (a lookup tells one endpoint file from a later one by inode and change
  // time). Where the file system has no such rename: link() and unlink(),
  // during which the file has two names (listings skip it meanwhile).
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  // Saved at once, because the unlink below can change errno.
  int err = errno;
  if (rc != 0 && (err == EINVAL || err == ENOSYS)) {
    rc = ::link(temp.c_str(), path.c_str());
    err = errno;
  }
  ::unlink(temp.c_str());
  if (rc != 0) {
    if (err == EEXIST) {
      *taken = true;
    } else {
      *error = "cannot publish " + path + ": " + std::strerror(err);
    }
    return Fd();
  }
  return fd;
}

std::uint32_t OwnUid() { return static_cast<std::uint32_t>(::geteuid()); }

// A peer whose credentials cannot be read counts as a stranger.
bool PeerIsOwnUser(int fd, std::string* who) {
  const auto uid = PeerUid(fd);
  if (uid && *uid == OwnUid()) return true;
  if (who) *who = uid ? std::to_string(*uid) : std::string("unknown");
  return false;
}

std::optional<std::uint32_t> PeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return std::nullopt;
  return static_cast<std::uint32_t>(cred.uid);
}

std::optional<long> PeerPid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred) || cred.pid <= 0) {
    return std::nullopt;
  }
  return static_cast<long>(cred.pid);
}

bool ProcessExists(long pid) {
  // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but may
  // not be signalled.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// *out is set only on kOk; on other results the socket is closed. Error may be null.
ConnectStatus Connect(const std::string& path, Fd* out, std::string* error) {
  sockaddr_un addr{};
  if (!MakeAddress(path, "endpoint", &addr, error)) return ConnectStatus::kFailed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return ConnectStatus::kFailed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    const int err = errno;
    if (error) *error = "cannot connect to " + path + ": " + std::strerror(err);
    if (err == ENOENT || err == ENOTDIR) return ConnectStatus::kGone;
    // The file exists but nothing listens on it, as after a process that ended without removing
    // it. RemoveStale acts on this result alone.
    if (err == ECONNREFUSED) return ConnectStatus::kStale;
    return ConnectStatus::kFailed;
  }
  // The check needs a connected socket, and it comes before any byte is sent to the peer.
  if (!PeerIsOwnUser(fd.get())) {
    if (error) *error = "endpoint " + path + " belongs to another user";
    return ConnectStatus::kOtherUser;
  }
  *out = std::move(fd);
  return ConnectStatus::kOk;
}

void RemoveStale(const std::string& path) {
  struct stat before {};
  // Only sockets of this user are candidates for removal.
  if (::lstat(path.c_str(), &before) != 0 || !S_ISSOCK(before.st_mode) || before.st_uid != ::geteuid()) return;
  // Look once more, so that an endpoint published meanwhile under the same
  // name is left alone.
  Fd probe;
  if (Connect(path, &probe, nullptr) != ConnectStatus::kStale) return;
  struct stat after {};
  // A different inode means that the name was given to a new socket since the first look.
  if (::lstat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino) return;
  ::unlink(path.c_str());
}

// Sends the request, then reads one reply. I/O is tried first, and the deadline is looked at only
// when the socket would block, so an answer that is already there is taken even if time is up.
IoStatus Exchange(int fd, std::span<const std::uint8_t> request, Clock::time_point deadline,
                  const WakeFd* wake, const std::function<void()>& onWake, frame::Reader* reply) {
  std::size_t written = 0;
  std::uint8_t buffer[16384];
  for (;;) {
    if (written == request.size()) {
      // Read what is there before waiting.
      const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), reply->Wanted()), MSG_DONTWAIT);
      if (n > 0) {
        std::size_t off = 0;
        while (off < static_cast<std::size_t>(n)) {
          std::size_t used = 0;
          const auto state = reply->Feed(std::span(buffer + off, static_cast<std::size_t>(n) - off), &used);
          off += used;
          if (state == frame::Reader::State::kComplete) return IoStatus::kOk;
          if (state == frame::Reader::State::kBad) return IoStatus::kBad;
        }
        continue;
      }
      if (n == 0) return IoStatus::kClosed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::kClosed;
    } else {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
      // end the process.
      const ssize_t n = ::send(fd, request.data() + written, request.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The peer may have answered (a refusal) before closing.
        written = request.size();
        continue;
      }
    }
    // Without a wake descriptor only the first entry is passed to poll.
    pollfd fds[2] = {{fd, static_cast<short>(written == request.size() ? POLLIN : POLLOUT), 0},
                     {wake ? wake->get() : -1, POLLIN, 0}};
    const int timeout = MillisUntil(deadline);
    if (timeout == 0) return IoStatus::kTimeout;
    const int rc = ::poll(fds, wake ? 2 : 1, timeout);
    if (rc < 0 && errno != EINTR) return IoStatus::kClosed;
    // A wake does not end the exchange: the callback runs on this thread and the wait goes on
    // under the same deadline.
    if (wake && (fds[1].revents & POLLIN)) {
      wake->Drain();
      if (onWake) onWake();
    }
    // A hangup during sending also switches to reading, where a last answer or the end of the
    // stream is found.
    if (rc > 0 && (fds[0].revents & (POLLHUP | POLLERR)) && written != request.size()) written = request.size();
  }
}

std::vector<IoStatus> ExchangeAll(std::span<const int> fds, std::span<const std::uint8_t> request,
                                  Clock::time_point deadline, const WakeFd* wake,
                                  const std::function<void()>& onWake, std::vector<wire::FrameReader>* replies,
                                  const std::function<bool(std::size_t, IoStatus)>& onDone) {
  const std::vector<std::span<const std::uint8_t>> requests(fds.size(), request);
  return ExchangeEach(fds, requests, deadline, wake, onWake, replies, onDone);
}

std::vector<IoStatus> ExchangeEach(std::span<const int> fds, std::span<const std::span<const std::uint8_t>> requests,
                                   Clock::time_point deadline, const WakeFd* wake,
                                   const std::function<void()>& onWake, std::vector<wire::FrameReader>* replies,
                                   const std::function<bool(std::size_t, IoStatus)>& onDone) {
  const std::size_t n = fds.size();
  replies->assign(n, wire::FrameReader());
  std::vector<IoStatus> status(n, IoStatus::kTimeout);
  std::vector<bool> open(n, true);
  std::size_t waiting = n;
  bool enough = false;
  auto finish = [&](std::size_t i, IoStatus s) {
    status[i] = s;
    open[i] = false;
    --waiting;
    if (onDone && onDone(i, s)) enough = true;
  };
  for (std::size_t i = 0; i < n; ++i) {
    // A peer that refuses takes the request only in part, or not at all;
    // its answer (a refusal) is still read below.
    [[maybe_unused]] const bool sent = WriteNow(fds[i], requests[i]);
  }
  std::uint8_t buffer[4096];
  // Reads what peer i sent; false once it has finished.
  auto readFrom = [&](std::size_t i) {
    wire::FrameReader& reply = (*replies)[i];
    for (;;) {
      const ssize_t got = ::recv(fds[i], buffer, std::min(sizeof(buffer), reply.Wanted()), MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) {
        finish(i, IoStatus::kClosed);
        return false;
      }
      std::size_t used = 0;
      const auto state = reply.Feed(std::span(buffer, static_cast<std::size_t>(got)), &used);
      if (state == wire::FrameReader::State::kComplete) {
        finish(i, IoStatus::kOk);
        return false;
      }
      if (state == wire::FrameReader::State::kBad) {
        finish(i, IoStatus::kBad);
        return false;
      }
    }
  };
  // Many peers are waited for in an epoll set, so that each wake-up costs
  // what answered, not every peer still waited for; a few in one poll().
  Fd epfd(n > kPollPeers ? ::epoll_create1(EPOLL_CLOEXEC) : -1);
  bool useEpoll = static_cast<bool>(epfd);
  for (std::size_t i = 0; useEpoll && i < n; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    useEpoll = ::epoll_ctl(epfd.get(), EPOLL_CTL_ADD, fds[i], &ev) == 0;
  }
  if (useEpoll && wake) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = n;
    useEpoll = ::epoll_ctl(epfd.get(), EPOLL_CTL_ADD, wake->get(), &ev) == 0;
  }
  std::vector<epoll_event> events(useEpoll ? std::min<std::size_t>(n + 1, 256) : 0);
  std::vector<pollfd> polled;
  std::vector<std::size_t> index;
  while (useEpoll && waiting > 0 && !enough) {
    const int timeout = MillisUntil(deadline);
    if (timeout == 0) break;
    const int rc = ::epoll_wait(epfd.get(), events.data(), static_cast<int>(events.size()), timeout);
    if (rc < 0 && errno != EINTR) break;
    for (int k = 0; k < rc && !enough; ++k) {
      const std::size_t i = events[k].data.u64;
      if (i == n) {
        wake->Drain();
        if (onWake) onWake();
      } else if (open[i] && !readFrom(i)) {
        ::epoll_ctl(epfd.get(), EPOLL_CTL_DEL, fds[i], nullptr);
      }
    }
  }
  while (!useEpoll && waiting > 0 && !enough) {
    polled.clear();
    index.clear();
    for (std::size_t i = 0; i < n; ++i) {
      if (!open[i]) continue;
      polled.push_back({fds[i], POLLIN, 0});
      index.push_back(i);
    }
    if (wake) polled.push_back({wake->get(), POLLIN, 0});
    const int timeout = MillisUntil(deadline);
    if (timeout == 0) break;
    const int rc = ::poll(polled.data(), polled.size(), timeout);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (wake && (polled.back().revents & POLLIN)) {
      wake->Drain();
      if (onWake) onWake();
    }
    for (std::size_t k = 0; k < index.size(); ++k) {
      if (polled[k].revents != 0) readFrom(index[k]);
    }
  }
  if (enough) {
    for (std::size_t i = 0; i < n; ++i) {
      if (open[i]) status[i] = IoStatus::kPending;
    }
  }
  return status;
}

// Never waits: when the socket's buffer is full it returns false, and part of the bytes may
// already have gone out.
bool WriteNow(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Sends raw bytes and returns whatever comes back until the peer closes, an error occurs or time
// runs out. nullopt means that no connection was made; an empty vector means that nothing was
// received. The timeout starts after the connect.
std::optional<std::vector<std::uint8_t>> RawExchange(const std::string& path,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  if (!MakeAddress(path, "endpoint", &addr, nullptr)) return std::nullopt;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  std::size_t written = 0;
  std::vector<std::uint8_t> received;
  bool writing = !bytes.empty();
  for (;;) {
    // POLLOUT is asked for only while bytes remain, since an idle socket is nearly always writable
    // and poll would return at once. Reading goes on meanwhile, so an early answer is collected.
    pollfd p{fd.get(), static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    const int wait = MillisUntil(deadline);
    if (wait == 0 || ::poll(&p, 1, wait) <= 0) break;
    if (writing && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd.get(), bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed send ends only the writing; an answer sent before the peer closed can still be
      // read.
      if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;
      if (written == bytes.size()) writing = false;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t buffer[4096];
      const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        received.insert(received.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  return received;
}

}  // namespace hestara::platform::posix::endpoint
