#pragma once
// The serving side of the window endpoints: one I/O thread accepts peers on
// every window's socket, checks their user, reads their request frames and
// hands each well-formed request on. It never runs a window's handler, so it
// answers lookups even while the program's loop is busy.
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

class EndpointServer {
 public:
  struct Callbacks {
    // Class and title of a window served here; nullopt when it has gone.
    std::function<std::optional<wire::Info>(std::uint32_t handle)> describe;
    // A well-formed request for the window; false when the window has gone.
    // A sent request (copy-data, sent command, sent close) takes replyFd and
    // is answered later; for a posted one the server answers at once.
    std::function<bool(std::uint32_t handle, wire::Request&& request, endpoint::Fd& replyFd)> deliver;
    std::function<void(const std::string& line)> trace;
  };

  // A peer whose request is not complete within requestTimeout is dropped.
  EndpointServer(Callbacks callbacks, std::chrono::milliseconds requestTimeout);
  ~EndpointServer();
  EndpointServer(const EndpointServer&) = delete;
  EndpointServer& operator=(const EndpointServer&) = delete;

  // Serves the listening socket for handle (starts the thread on first use).
  void Add(std::uint32_t handle, endpoint::Fd listenFd);
  // Stops serving it; the I/O thread closes the socket.
  void Remove(std::uint32_t handle);
  // Ends the I/O thread; nothing is delivered after it returns.
  void Stop();

 private:
  struct Connection {
    endpoint::Fd fd;
    std::uint32_t handle;
    wire::FrameReader reader;
    endpoint::Clock::time_point deadline;
    bool started = false;
  };

  void Loop();
  void Accept(int listenFd, std::uint32_t handle, std::vector<Connection>& conns);
  bool ReadFrom(Connection& c);
  void HandleRequest(Connection& c);

  const Callbacks callbacks_;
  const std::chrono::milliseconds requestTimeout_;
  std::mutex mu_;
  std::map<std::uint32_t, endpoint::Fd> listeners_;
  std::vector<endpoint::Fd> closeList_;  // removed listeners, closed by the I/O thread
  bool stop_ = false;
  endpoint::WakeFd wake_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65536);  // I/O thread only
  std::thread thread_;
};

}  // namespace hestara::platform::posix
