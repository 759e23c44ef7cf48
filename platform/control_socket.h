#pragma once
// A line-oriented control endpoint on a Unix-domain socket: each line a
// client sends is handed to a handler, whose one-line reply goes back. Only
// the user that runs the server may connect.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hestara::platform {

class IControlServer {
 public:
  virtual ~IControlServer() = default;
  // Stops serving, closes every connection and removes the socket file.
  // Must not be called from inside the handler.
  virtual void Stop() = 0;
  virtual std::string Path() const = 0;
};

// Lines are at most this long (without the line end); a longer one gets an
// error reply and the connection is closed.
inline constexpr std::size_t kMaxControlLine = 8192;

// Handler: one line in (without the line end), one reply line out (without
// the line end). It runs on the server's own thread, one line at a time.
using ControlHandler = std::function<std::string(const std::string& line)>;

// Listens on path (mode 0600). A stale socket file that nobody answers on is
// replaced; a live one or any other file there is an error.
std::unique_ptr<IControlServer> StartControlServer(const std::string& path, ControlHandler handler,
                                                   std::string* error);

// Sends one line and waits (at most timeoutMs) for the reply line. None with
// a message when the server cannot be reached or does not answer.
std::optional<std::string> ControlCall(const std::string& path, const std::string& line, int timeoutMs,
                                       std::string* error);

}  // namespace hestara::platform
