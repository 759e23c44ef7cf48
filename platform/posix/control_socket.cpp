// The line-oriented control endpoint on a Unix-domain socket (POSIX).
#include "platform/control_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <thread>

namespace hestara::platform {

namespace {

// Answers each request line with one reply line, and holds the client call that sends such a line.
// StartControlServer claims the path and hands a listening socket and a wake pipe to
// ControlServer. Its single thread accepts, reads and runs the handler, so requests are served one
// at a time and a slow handler holds up the other clients. Stop ends that thread before it closes
// the clients. ControlCall connects, sends one line and waits for the first line that comes back.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The path must fit sun_path with its terminating zero: with the 108 bytes Linux has there, 107
// characters pass and 108 are refused. A null error is allowed, as for the staging name, where not
// fitting is no failure.
bool FillAddress(const std::string& path, sockaddr_un& addr, std::string* error) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    if (error) *error = "control socket path empty or too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Writes everything, waiting at most timeoutMs in all.
bool SendAll(int fd, const std::string& data, int timeoutMs) {
  // Fixed before the loop, so a peer that takes a few bytes at a time cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::size_t done = 0;
  while (done < data.size()) {
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE; with it the send fails and
    // the function returns false.
    const auto n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  return true;
}

// The kernel supplies the peer's user, recorded when it connected. The match is exact, so even
// root is refused by a server running as another user, and a failed query counts as no match.
bool SamePeerUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

class ControlServer : public IControlServer {
 public:
  ControlServer(int listenFd, int wakeRead, int wakeWrite, std::string path, ControlHandler handler)
      : listenFd_(listenFd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), path_(std::move(path)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { Serve(); });
  }

  ~ControlServer() override { Stop(); }

  void Stop() override {
    // Lets the destructor run after an explicit Stop without joining or closing twice.
    if (stopped_.exchange(true)) return;
    const char one = 1;
    [[maybe_unused]] auto n = write(wakeWrite_, &one, 1);
    // From here on no other thread uses clients_, which is why the list needs no lock. The handler
    // must not call Stop, since it runs on the thread being joined.
    thread_.join();
    for (auto& c : clients_) close(c.fd);
    clients_.clear();
    close(listenFd_);
    close(wakeRead_);
    close(wakeWrite_);
    unlink(path_.c_str());
  }

  std::string Path() const override { return path_; }

 private:
  // buffer holds what has arrived after the last complete line.
  struct Client {
    int fd;
    std::string buffer;
  };

  void Serve() {
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wakeRead_, POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      for (auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      auto it = clients_.begin();
      // Entry i belongs to client i - 2, so fds[2] is the first one. The list must keep its length
      // during this walk: finished clients are only marked with -1 and removed afterwards, and
      // Accept comes last because a new client has no entry yet.
      for (std::size_t i = 2; i < fds.size(); ++i, ++it) {
        if (fds[i].revents) it->fd = Read(*it) ? it->fd : -1;
      }
      clients_.remove_if([](const Client& c) { return c.fd < 0; });
      if (fds[1].revents & POLLIN) Accept();
    }
  }

  void Accept() {
    // Takes one connection per pass; poll reports the listener again while more are waiting. The
    // new socket is non-blocking so that no client can hold the thread in recv or send.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!SamePeerUser(fd)) {
      SendAll(fd, "error permission denied\n", 200);
      close(fd);
      return;
    }
    clients_.push_back({fd, {}});
  }

  // False when the connection is done (closed here).
  bool Read(Client& c) {
    char buf[1024];
    const auto n = recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      // A last line without its line end still counts.
      if (!c.buffer.empty()) Answer(c.fd, c.buffer);
      close(c.fd);
      return false;
    }
    c.buffer.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read may end inside a line or hold several. If "sta" is followed by "tus\nquit\nx", the
    // lines "status" and "quit" are answered and "x" stays for the next read.
    for (std::size_t nl; (nl = c.buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = c.buffer.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxControlLine) SendAll(c.fd, "error line too long\n", 200);
      if (line.size() > kMaxControlLine || !Answer(c.fd, line)) {
        close(c.fd);
        return false;
      }
    }
    c.buffer.erase(0, start);
    // The check above sees complete lines only. This one bounds a line whose end has not come, so
    // the buffer cannot grow without limit.
    if (c.buffer.size() > kMaxControlLine) {
      SendAll(c.fd, "error line too long\n", 200);
      close(c.fd);
      return false;
    }
    return true;
  }

  // The client takes the first line end as the end of the reply, so line ends inside it become
  // spaces: "a\nb" is sent as "a b" and one line end. False, when the reply cannot be sent within
  // two seconds, makes Read close the connection.
  bool Answer(int fd, const std::string& line) {
    std::string reply = handler_(line);
    for (auto& ch : reply) {
      if (ch == '\n' || ch == '\r') ch = ' ';
    }
    return SendAll(fd, reply + "\n", 2000);
  }

  int listenFd_;
  int wakeRead_;
  int wakeWrite_;
  std::string path_;
  ControlHandler handler_;
  std::list<Client> clients_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<IControlServer> StartControlServer(const std::string& path, ControlHandler handler,
                                                   std::string* error) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr, error)) return nullptr;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused like any other file
  // that is not a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      if (error) *error = path + ": exists and is not a socket";
      return nullptr;
    }
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only a listening socket accepts the connection. A socket file left by an ended program
    // refuses it, and is then removed to free the name for this server.
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      if (error) *error = path + ": another program serves this socket";
      return nullptr;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = SystemError("socket");
    return nullptr;
  }
  // Bound and listening under a name of its own first, then renamed into
  // place: whoever waits for the path to appear can connect at once (between
  // bind and listen a connection is refused). A path too long for the extra
  // suffix is bound directly.
  const std::string staging = path + ".new";
  sockaddr_un stagingAddr{};
  const bool staged = FillAddress(staging, stagingAddr, nullptr);
  const std::string& bound = staged ? staging : path;
  if (staged && lstat(staging.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(staging.c_str());  // a dead start's
  if (bind(fd, reinterpret_cast<const sockaddr*>(staged ? &stagingAddr : &addr), sizeof addr) != 0) {
    if (error) *error = SystemError("bind " + path);
    close(fd);
    return nullptr;
  }
  // Set before listening and before the rename, so the socket never takes connections with a wider
  // mode.
  chmod(bound.c_str(), S_IRUSR | S_IWUSR);
  int wake[2] = {-1, -1};
  // The rename comes last, once both the listener and the wake pipe exist. The -1 values tell the
  // clean-up whether the pipe was made.
  if (listen(fd, 8) != 0 || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0 ||
      (staged && std::rename(staging.c_str(), path.c_str()) != 0)) {
    // The text is built before the closes, which could change errno.
    if (error) *error = SystemError("listen " + path);
    close(fd);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
    unlink(bound.c_str());
    return nullptr;
  }
  return std::make_unique<ControlServer>(fd, wake[0], wake[1], path, std::move(handler));
}

// Sending and waiting for the reply each get timeoutMs of their own, so a call with 1000 may take
// nearly 2000 ms, besides the connect. Text after the first line end of the reply is discarded.
std::optional<std::string> ControlCall(const std::string& path, const std::string& line, int timeoutMs,
                                       std::string* error) {
  sockaddr_un addr{};
  if (!FillAddress(path, addr, error)) return std::nullopt;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = SystemError("socket");
    return std::nullopt;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (error) *error = SystemError("connect " + path);
    close(fd);
    return std::nullopt;
  }
  // Switched only after the blocking connect has finished; SendAll relies on a full socket
  // returning EAGAIN to keep its deadline.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (!SendAll(fd, line + "\n", timeoutMs)) {
    if (error) *error = SystemError("send");
    close(fd);
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string reply;
  for (;;) {
    const auto nl = reply.find('\n');
    if (nl != std::string::npos) {
      close(fd);
      return reply.substr(0, nl);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    // The test for time left must come first, because poll takes a negative timeout as waiting
    // forever.
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      if (error) *error = "no reply from " + path;
      close(fd);
      return std::nullopt;
    }
    char buf[4096];
    const auto n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      if (error) *error = "connection closed by " + path;
      close(fd);
      return std::nullopt;
    }
  }
}

}  // namespace hestara::platform
