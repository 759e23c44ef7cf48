#pragma once
// The bridge's side of the simulated line in tests: a terminal device opened
// in raw mode, byte reads with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace rv22t::testing {

class RawLine {
 public:
  explicit RawLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    tcsetattr(fd_, TCSANOW, &t);
  }
  ~RawLine() {
    if (fd_ >= 0) close(fd_);
  }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Write(const std::vector<std::uint8_t>& bytes) {
    for (auto b : bytes) {
      if (write(fd_, &b, 1) != 1) return false;
    }
    return true;
  }

  // Up to n bytes, waiting at most timeoutMs in all.
  std::vector<std::uint8_t> Read(std::size_t n, int timeoutMs = 5000) {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      std::uint8_t buf[256];
      const auto want = std::min(sizeof buf, n - out.size());
      const auto got = read(fd_, buf, want);
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // A chunk and its answer, as the bridge runs it.
  std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& bytes, std::size_t answer) {
    if (!Write(bytes)) return {};
    return Read(answer);
  }

 private:
  int fd_ = -1;
};

}  // namespace rv22t::testing
