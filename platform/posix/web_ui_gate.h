#pragma once
// The page server's own front stage: it accepts the connections and reads
// each request's head itself, on one thread that waits on all of them at
// once, so a connection that never finishes its head holds no worker, only
// a descriptor and its bytes, and only for a short deadline. A head that
// shows the run's secret (in the address or the page's cookie) goes, with
// the bytes already read, to one of the workers, which serve it with the
// HTTP library; a head without it is answered by the stage itself with its
// refusal and never reaches a worker. What each user's connections may hold
// in the stage is limited per user (the peer's uid from the kernel's socket
// table, web_ui_peer.h); the program's own user has room for far more than
// a browser opens.
//
// Threads: Start() starts the stage's thread and the workers; Stop() ends
// them all and waits for them (a worker's request ends first, within the
// time-outs below; an event stream ends when its handler returns). A
// worker's request handler learns its connection from CurrentConnection().
//
// Locks: mutex_ guards the queue of heads waiting for a worker, the
// connections the workers hand back, and the set of connections being
// served; it is a leaf lock, held for no system call but shutdown().
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace hestara::platform::posix {

// A request's head (its request line and header lines, up to the empty line).
struct RequestHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, values without surrounding blanks
  std::size_t Count(std::string_view name) const;
  // The first header of that name (compared without case), or empty.
  std::string Value(std::string_view name) const;
};

// A head's text (up to and including the blank line that ends it) read as
// a request line and its headers; nullopt when it is not a request's head.
std::optional<RequestHead> ParseRequestHead(std::string_view text);

// What the stage makes of a head.
struct Screening {
  int status = 0;        // 0: serve it; else the refusal's status
  std::string_view why;  // the refusal's text
};
// Exactly one Host header naming this machine (IsLoopbackHost), no body in
// chunks, whose size nobody said (the body limit holds only for a length
// given), and the secret in the address's "s" or in the cookie cookieName.
Screening ScreenRequest(const RequestHead& head, std::string_view secret, std::string_view cookieName);

// The connection a worker serves, as the HTTP library's stream: the bytes
// the stage read come first, then the socket's.
class ServedConnection final : public httplib::Stream {
 public:
  ServedConnection(int fd, std::string bytes, std::string peerIp, int peerPort, std::string localIp, int localPort);
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

  // Whether the peer has closed its end (or the connection failed).
  bool PeerGone() const;
  // From now on at most this many bytes wait in the system for the peer
  // (the socket's send buffer, fixed), and a write waits at most this long
  // for room.
  void BoundSending(std::size_t bytes, std::chrono::milliseconds writeLimit);
  // After this request the connection is closed at once, with what is still
  // unsent thrown away (a reader that stopped reading).
  void Drop() { dropped_ = true; }
  bool Dropped() const { return dropped_; }

  // The bytes read ahead and not yet taken (a next request's), given back.
  std::string TakeLeftover();

 private:
  bool Wait(short events, std::chrono::milliseconds limit) const;

  int fd_;
  std::string bytes_;
  std::size_t taken_ = 0;
  std::string peerIp_, localIp_;
  int peerPort_, localPort_;
  std::chrono::milliseconds writeLimit_;
  bool dropped_ = false;
};

// The connection the calling worker serves now; nullptr on any other thread.
ServedConnection* CurrentConnection();

struct GateLimits {
  std::chrono::milliseconds headDeadline{1500};  // from the connection's first byte of a request (or its accept)
  std::chrono::milliseconds keepAlive{2000};     // a served connection waiting for its next request
  std::chrono::milliseconds drain{1000};         // reading what a refused client still sends, before closing
  std::size_t maxHead = 16 * 1024;
  std::size_t perUser = 16;      // connections one other user may have in the stage
  std::size_t otherUsers = 64;   // connections all other users together may have in the stage
  std::size_t ownUser = 256;     // the program's own user's
  std::size_t workers = 8;
};

class PageGate {
 public:
  // Serves one request of a connection on a worker: whether the connection
  // stays open for the next (closeAfter asks the library to end it).
  using Serve = std::function<bool(ServedConnection& connection, bool closeAfter)>;

  PageGate(GateLimits limits, std::string secret, std::string cookieName, Serve serve);
  ~PageGate();
  PageGate(const PageGate&) = delete;
  PageGate& operator=(const PageGate&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one); the port, or -1.
  int Listen(int port, std::string* error);
  void Start();
  void Stop();

 private:
  struct Connection;
  void RunStage();
  void RunWorker();
  // Accepts what waits; false when out of descriptors (or memory).
  bool Accept(std::vector<std::unique_ptr<Connection>>& held);
  // Reads what has come; false when the connection is done with.
  bool Read(Connection& c);
  // A complete head in the connection's bytes: refused (drain), queued for a worker, or left.
  enum class Next { kWait, kQueued, kClose };
  Next Screen(Connection& c);
  void Refuse(Connection& c, int status, std::string_view why);
  void Wake();
  void Close(Connection& c, bool hard);
  bool Admit(std::uint32_t uid) const;
  std::size_t& Held(std::uint32_t uid);
  void Release(const Connection& c);

  const GateLimits limits_;
  const std::string secret_;
  const std::string cookieName_;
  const Serve serve_;
  const std::uint32_t ownUid_;
  int listen_ = -1;
  int wake_ = -1;  // an eventfd: work handed back, or the stop
  std::thread stage_;
  std::vector<std::thread> workers_;
  // The stage thread's own: connections per user in the stage.
  std::vector<std::pair<std::uint32_t, std::size_t>> heldPerUser_;
  std::size_t heldByOthers_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Connection>> queued_;    // heads for the workers
  std::deque<std::unique_ptr<Connection>> returned_;  // served, back to the stage
  std::set<int> serving_;                             // sockets the workers serve now
};

}  // namespace hestara::platform::posix
