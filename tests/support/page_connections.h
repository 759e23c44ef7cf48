#pragma once
// Clients of a server on the loopback address, as the page's tests and its
// benchmark use them: one connection, and a set of connections held open
// with an unfinished request (as another user without the page's secret may
// hold them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

namespace hestara::test_support {

// A connection to the port on 127.0.0.1, or -1. receiveBuffer > 0 sets the
// socket's receive buffer first (a client that reads slowly).
inline int ConnectLoopback(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `count` connections that send the start of a request and never finish it:
// each one the server closes (or answers) is opened again at once, on a
// thread of its own, until the holder goes.
class HeldConnections {
 public:
  HeldConnections(int port, std::size_t count) : port_(port), count_(count), thread_([this] { Run(); }) {}
  ~HeldConnections() {
    stop_ = true;
    thread_.join();
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  std::size_t Opened() const { return opened_; }

 private:
  void Run() {
    static constexpr std::string_view kStart = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow";
    std::vector<pollfd> fds;
    while (!stop_) {
      while (fds.size() < count_) {
        const int fd = ConnectLoopback(port_);
        if (fd < 0) break;
        if (::send(fd, kStart.data(), kStart.size(), MSG_NOSIGNAL) < 0) {
          ::close(fd);
          break;
        }
        fds.push_back({fd, POLLIN | POLLRDHUP, 0});
        ++opened_;
      }
      ::poll(fds.data(), fds.size(), 20);
      std::erase_if(fds, [](const pollfd& p) {
        if (p.revents == 0) return false;
        ::close(p.fd);
        return true;
      });
    }
    for (const auto& p : fds) ::close(p.fd);
  }

  const int port_;
  const std::size_t count_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

}  // namespace hestara::test_support
