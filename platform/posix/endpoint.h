#pragma once
// Window endpoints as Unix-domain stream sockets in the per-user runtime
// directory: one socket per window, named after its handle ("w" and eight
// lower-case hex digits, ".sock"), so that a handle alone is enough to reach
// the window. Only peers of the same user are served or talked to.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/wire.h"

namespace hestara::platform::posix::endpoint {

using Clock = std::chrono::steady_clock;

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A wake-up signal that poll() can wait for (an eventfd).
class WakeFd {
 public:
  WakeFd();
  int get() const { return fd_.get(); }
  void Signal() const;
  void Drain() const;

 private:
  Fd fd_;
};

// $HESTARA_RUNTIME_DIR, else $XDG_RUNTIME_DIR/hestara, else /tmp/hestara-<uid>;
// a non-empty override wins over all of them.
std::string ResolveRuntimeDir(std::string_view override);
// Creates the directory (mode 0700) when missing; refuses one that is not a
// directory, belongs to another user or can be written by group or others.
bool PrepareRuntimeDir(const std::string& dir, std::string* error);

std::string EndpointName(std::uint32_t handle);
std::string EndpointPath(const std::string& dir, std::uint32_t handle);
std::optional<std::uint32_t> HandleFromName(std::string_view name);
// Handles of the endpoint files in dir, oldest first (then by name).
std::vector<std::uint32_t> ListEndpoints(const std::string& dir);
// The same with what tells one endpoint file from a later one of the same
// name: its inode and change time.
struct EndpointEntry {
  std::uint32_t handle;
  unsigned long long inode;
  long long changedSec;
  long long changedNsec;
  bool SameFile(const EndpointEntry& other) const {
    return handle == other.handle && inode == other.inode && changedSec == other.changedSec &&
           changedNsec == other.changedNsec;
  }
};
std::vector<EndpointEntry> ListEndpointEntries(const std::string& dir);
// Removes what a process that has died left of an endpoint being set up.
void RemoveDeadLeftovers(const std::string& dir);

// The next handle this process may try: nonzero, derived from the process id
// and a counter, never the same twice in one process.
std::uint32_t NextHandleCandidate();

// A listening socket published under the handle's name. The name is taken
// atomically: *taken is set when another endpoint holds it.
Fd ClaimEndpoint(const std::string& dir, std::uint32_t handle, bool* taken, std::string* error);
// The same for any socket path of dir (devices as well as windows): the
// socket listens (mode 0600) under a temporary name of dir, tempLetter and
// the process id, before it takes path; *taken when path already exists.
// what names the socket in the errors ("endpoint", "device").
Fd ListenAndPublish(const std::string& dir, char tempLetter, const std::string& path, std::string_view what,
                    bool* taken, std::string* error);

enum class ConnectStatus { kOk, kGone, kStale, kOtherUser, kFailed };
ConnectStatus Connect(const std::string& path, Fd* out, std::string* error);
// The process at the other end of a connected socket.
std::optional<long> PeerPid(int fd);
// Whether a process of that id still runs (or, as a zombie, is not yet reaped).
bool ProcessExists(long pid);
// Removes a stale endpoint file (one nothing listens on) if it is ours.
void RemoveStale(const std::string& path);

std::optional<std::uint32_t> PeerUid(int fd);
std::uint32_t OwnUid();
// Whether the process at the other end of a connected socket runs as this
// process's user; when not, *who (if given) names its uid for the trace
// ("unknown" when the system cannot tell).
bool PeerIsOwnUser(int fd, std::string* who = nullptr);

// kPending: still waited for when the caller had what it needed (ExchangeAll).
enum class IoStatus { kOk, kTimeout, kClosed, kBad, kPending };
// Writes all bytes and then reads one frame, until the deadline. While it
// waits, every signal of wake (when given) runs onWake, which is how a loop
// thread keeps serving its own windows while it waits for a peer.
// The reply may be a frame of any protocol (frame.h).
IoStatus Exchange(int fd, std::span<const std::uint8_t> request, Clock::time_point deadline,
                  const WakeFd* wake, const std::function<void()>& onWake, frame::Reader* reply);
// The same with several peers at once: the small request (it must fit a
// socket's buffer, as a query does) goes to each connected socket of fds, and
// their replies are read side by side until each has answered or the
// deadline has passed, so peers that do not answer cost one wait together,
// not one each. (*replies)[i] belongs to fds[i]; the result is each one's
// status. onDone (when given) runs as each one finishes, with its index and
// status; when it returns true the caller has what it needs, and those still
// waited for end as kPending.
std::vector<IoStatus> ExchangeAll(std::span<const int> fds, std::span<const std::uint8_t> request,
                                  Clock::time_point deadline, const WakeFd* wake,
                                  const std::function<void()>& onWake, std::vector<wire::FrameReader>* replies,
                                  const std::function<bool(std::size_t, IoStatus)>& onDone = {});
// The same with a request of its own for each peer: requests[i] goes to
// fds[i] (each must fit a socket's buffer). Up to kPollPeers peers are
// waited for with poll(), more in an epoll set (poll() when none can be made).
inline constexpr std::size_t kPollPeers = 8;
std::vector<IoStatus> ExchangeEach(std::span<const int> fds, std::span<const std::span<const std::uint8_t>> requests,
                                   Clock::time_point deadline, const WakeFd* wake,
                                   const std::function<void()>& onWake, std::vector<wire::FrameReader>* replies,
                                   const std::function<bool(std::size_t, IoStatus)>& onDone = {});

// Best-effort, non-blocking write of a small frame (replies).
bool WriteNow(int fd, std::span<const std::uint8_t> bytes);

// For diagnostics and tests: connects to the endpoint at path, writes bytes
// as they are (well-formed or not), and returns everything the endpoint
// sends back until it closes the connection or the time-out passes; nullopt
// when nothing could connect.
std::optional<std::vector<std::uint8_t>> RawExchange(const std::string& path,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::chrono::milliseconds timeout);

}  // namespace hestara::platform::posix::endpoint
