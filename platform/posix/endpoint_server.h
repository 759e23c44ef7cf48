#pragma once
// The serving side of the window endpoints: one I/O thread accepts peers on
// every window's socket, checks their user, reads their request frames and
// hands each well-formed request on. It never runs a window's handler, so it
// answers lookups even while the program's loop is busy. It waits on an
// epoll set that holds the listening sockets and the open connections, so a
// wake-up costs what is ready, not what is served: a process with hundreds of
// windows that all get a message at once serves them in linear time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/endpoint.h"
#include "platform/posix/wire.h"

namespace hestara::platform::posix {

// The payload bytes that requests hold while they are read and until the
// window has handled them, counted for all connections of a server together.
// A request larger than kSmallPayload takes a share of the limit before its
// payload is read; while none is free it waits (unread, its time-out
// running). Smaller requests need no share, so commands, queries and short
// texts go through even while large ones wait.
class PayloadBudget {
 public:
  static constexpr std::size_t kSmallPayload = 4096;
  static constexpr std::size_t kLimit = 8 * 1024 * 1024;

  // A share of the budget, given back when it is destroyed.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { Release(); }
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    friend class PayloadBudget;
    Share(PayloadBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    void Release();
    PayloadBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // onFree runs (on the releasing thread) whenever bytes are given back.
  PayloadBudget(std::size_t limit, std::function<void()> onFree) : limit_(limit), onFree_(std::move(onFree)) {}
  // An empty share when the bytes do not fit now.
  Share Take(std::size_t bytes);
  std::size_t InUse();

 private:
  std::mutex mu_;
  const std::size_t limit_;
  std::size_t used_ = 0;
  std::function<void()> onFree_;
};

class EndpointServer {
 public:
  struct Callbacks {
    // Class and title of a window served here; nullopt when it has gone.
    std::function<std::optional<wire::Info>(std::uint32_t handle)> describe;
    // A well-formed request for the window; false when the window has gone.
    // A sent request (copy-data, sent command, sent close) takes replyFd and
    // is answered later; for a posted one the server answers at once. The
    // request's share of the payload budget (empty for a small one) is kept
    // by whoever keeps the request's bytes, until they are handled.
    std::function<bool(std::uint32_t handle, wire::Request&& request, endpoint::Fd& replyFd,
                       PayloadBudget::Share& share)>
        deliver;
    std::function<void(const std::string& line)> trace;
  };

  // A peer whose request is not complete within requestTimeout is dropped.
  // payloadLimit: the budget of the large requests' payloads (PayloadBudget).
  EndpointServer(Callbacks callbacks, std::chrono::milliseconds requestTimeout,
                 std::size_t payloadLimit = PayloadBudget::kLimit);
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  // Serves the listening socket for handle (starts the thread on first use).
  void Add(std::uint32_t handle, endpoint::Fd listenFd);
  // Stops serving it; the I/O thread closes the socket.
  void Remove(std::uint32_t handle);
  // Ends the I/O thread; nothing is delivered after it returns.
  void Stop();
  // The payload bytes held now by large requests (for tests).
  std::size_t PayloadInUse() { return budget_.InUse(); }

  // When accept() finds no free descriptor, the server stops accepting for
  // this long (it goes on serving the connections it has); meanwhile the
  // peers that knock are taken with a spare descriptor and closed at once,
  // so that they fail at once instead of waiting.
  static constexpr std::chrono::milliseconds kNoDescriptorPause{100};

 private:
  struct Connection {
    endpoint::Fd fd;
    std::uint32_t handle;
    wire::FrameReader reader;
    endpoint::Clock::time_point deadline;
    bool started = false;
    PayloadBudget::Share share;  // a large request's payload budget
    bool waiting = false;         // a large request that waits for a share
    std::uint32_t watched = 0;    // the events it is in the epoll set for
    std::uint32_t ready = 0;      // what the last wait reported for it
  };

  void Loop();
  // Accepts what knocks; each new connection is added to the epoll set and
  // read at once (a sender writes its frame straight after connecting).
  void Accept(int listenFd, std::uint32_t handle, std::map<int, Connection>& conns);
  // Puts the connection in the epoll set for what it waits for: input, or
  // nothing but hang-ups while it waits for a share of the budget.
  void Watch(Connection& c);
  // The listeners in the epoll set brought in line with listeners_ (mu_
  // held): watched_ maps a handle to the descriptor added for it.
  void SyncListenersLocked(bool accepting);
  // accept() failed for want of descriptors: closes what knocks, pauses accepting.
  void OutOfDescriptors(int listenFd, int err);
  bool ReadFrom(Connection& c);
  void HandleRequest(Connection& c);

  const Callbacks callbacks_;
  const std::chrono::milliseconds requestTimeout_;
  std::mutex mu_;
  std::map<std::uint32_t, endpoint::Fd> listeners_;
  std::vector<endpoint::Fd> closeList_;  // removed listeners, closed by the I/O thread
  std::uint64_t listenerChanges_ = 0;    // counts Add and Remove
  bool stop_ = false;
  endpoint::WakeFd wake_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);  // I/O thread only
  // I/O thread only: a descriptor held in reserve for accept-and-close, and
  // until when accepting pauses (no descriptor was free).
  endpoint::Fd spare_;
  endpoint::Fd epoll_;
  std::map<std::uint32_t, int> watched_;
  std::uint64_t syncedChanges_ = ~std::uint64_t{0};
  bool listenersArmed_ = false;
  endpoint::Clock::time_point acceptPausedUntil_{};
  bool outOfDescriptors_ = false;
  PayloadBudget budget_;
  std::thread thread_;
};

}  // namespace hestara::platform::posix
