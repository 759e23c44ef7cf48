/*
 * Stands between the listening socket and the HTTP library: one stage thread polls the sockets
 * that still owe a head, and worker threads call serve_ for the requests that passed. A connection
 * is a single owned object that moves from held, the stage's local list, to queued_, to a worker,
 * and through returned_ back to held until it is closed. ParseRequestHead and ScreenRequest judge
 * its head; ServedConnection then replays the bytes already read before it turns to the socket.
 * The per-user counts belong to the stage thread and need no lock, while the queues and stopping_
 * are shared under mutex_. Start does nothing unless Listen has succeeded.
 */
#include "platform/posix/web_ui_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/web_ui.h"
#include "platform/posix/web_ui_peer.h"

namespace hestara::platform::posix {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReadTimeout = std::chrono::seconds(5);   // a served request's body
constexpr auto kWriteTimeout = std::chrono::seconds(5);  // an answer the peer does not take
constexpr std::size_t kMaxDrain = 1024 * 1024;            // what a refused client may still send
constexpr std::size_t kMaxRequests = 100;                 // on one connection
constexpr std::size_t kAcceptBurst = 64;                  // accepted in one round of the stage
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // out of descriptors: accept again after
constexpr std::uint32_t kUnknownUid = 0xFFFFFFFFu;        // a peer whose user was not found (one of the others)

// RunWorker sets this around the serve_ call alone, so a handler finds its connection without
// being passed it. Being thread_local it needs no lock. The pointer must not outlive the handler,
// because it names a local variable of RunWorker.
thread_local ServedConnection* current = nullptr;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The range test has to come before strchr: strchr also finds the terminating zero, but a zero
// byte has already failed u <= 32. The unsigned cast turns bytes above 127 into large values
// instead of negative ones, so u >= 127 catches them.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// Whether the target's query has s=<secret>.
bool SecretInTarget(std::string_view target, std::string_view secret) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  std::string_view query = target.substr(mark + 1);
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    // For the last pair find gives npos, and min turns that into the length left. With "a=1&s=K"
    // the first round has end 3 and drops 4 characters; the second has end 3 again but drops only
    // 3, since remove_prefix beyond the end is undefined.
    const auto end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    const auto eq = pair.find('=');
    // Pairs are split before they are decoded, so an escaped & or = inside a value cannot cut it.
    // A pair with the wrong value does not end the search either.
    if (eq == std::string_view::npos || Unescape(pair.substr(0, eq)) != "s") continue;
    if (SameSecret(Unescape(pair.substr(eq + 1)), secret)) return true;
  }
  return false;
}

const char* Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 411: return "Length Required";
    case 431: return "Request Header Fields Too Large";
    default: return "Refused";
  }
}

// True only when poll reports something in time; a time-out and a failed poll both give false and
// set *revents to 0. poll reports POLLERR and POLLHUP unasked, so true does not prove that the
// requested event came: the caller has to look at revents.
bool PollFor(int fd, short events, int timeoutMs, short* revents) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (revents) *revents = n > 0 ? p.revents : 0;
    return n > 0;
  }
}

std::pair<std::string, int> IpAndPort(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return {text, ntohs(in.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    return {text, ntohs(in6.sin6_port)};
  }
  return {"", 0};
}

// The cast cuts off fractions, so 0.4 ms left would become 0 and poll would spin until the
// deadline; the added millisecond prevents that. A deadline well past gives 0, and the cap of one
// hour keeps the result within int.
int Ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60 * 60 * 1000));
}

}  // namespace

// --- the head ---

std::size_t RequestHead::Count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }));
}

std::string RequestHead::Value(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameName(key, name)) return value;
  }
  return {};
}

std::optional<RequestHead> ParseRequestHead(std::string_view text) {
  if (text.size() < 4 || text.substr(text.size() - 4) != "\r\n\r\n") return std::nullopt;
  text.remove_suffix(2);  // each line now ends with CR LF
  RequestHead head;
  bool first = true;
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    for (char c : line) {
      if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
    }
    if (first) {
      first = false;
      // The first and the last blank frame the target: "GET / HTTP/1.1" has a = 3 and b = 5, so
      // the target is the single character at 4. With a third blank, the extra one falls inside
      // the target and is refused below.
      const auto a = line.find(' ');
      const auto b = line.rfind(' ');
      if (a == std::string_view::npos || b == a) return std::nullopt;
      head.method = std::string(line.substr(0, a));
      head.target = std::string(line.substr(a + 1, b - a - 1));
      const std::string_view version = line.substr(b + 1);
      if (!IsToken(head.method) || head.target.empty() || head.target.find(' ') != std::string::npos ||
          (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return std::nullopt;
      }
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;  // also a folded line
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return head;
}

Screening ScreenRequest(const RequestHead& head, std::string_view secret, std::string_view cookieName) {
  // Counted before the value is read, because Value returns the first of several headers and would
  // hide a second Host that says something else.
  const std::size_t hosts = head.Count("Host");
  if (hosts > 1) return {400, "a request names one Host"};
  if (hosts == 0 || !IsLoopbackHost(head.Value("Host"))) return {403, "the Host header does not name this machine"};
  if (head.Count("Transfer-Encoding") > 0) return {411, "a body needs its length (Content-Length)"};
  bool shown = SecretInTarget(head.target, secret);
  for (const auto& [name, value] : head.headers) {
    if (shown) break;
    if (!SameName(name, "Cookie")) continue;
    const auto cookie = CookieValue(value, cookieName);
    shown = cookie && SameSecret(*cookie, secret);
  }
  if (!shown) return {403, "the page's address with its secret is needed (see the address file)"};
  return {};
}

// --- the served connection ---

ServedConnection::ServedConnection(int fd, std::string bytes, std::string peerIp, int peerPort, std::string localIp,
                                   int localPort)
    : fd_(fd),
      bytes_(std::move(bytes)),
      peerIp_(std::move(peerIp)),
      localIp_(std::move(localIp)),
      peerPort_(peerPort),
      localPort_(localPort),
      writeLimit_(kWriteTimeout) {}

// True for an error or a hang-up as well, so that read and write go on to recv or send and get the
// real result at once. False means a time-out or a failed poll.
bool ServedConnection::Wait(short events, std::chrono::milliseconds limit) const {
  short revents = 0;
  return PollFor(fd_, events, static_cast<int>(limit.count()), &revents) && revents != 0;
}

bool ServedConnection::is_readable() const { return taken_ < bytes_.size() || Wait(POLLIN, kReadTimeout); }

bool ServedConnection::is_writable() const {
  short revents = 0;
  return PollFor(fd_, POLLOUT, static_cast<int>(writeLimit_.count()), &revents) &&
         (revents & POLLOUT) != 0 && (revents & (POLLERR | POLLHUP)) == 0;
}

ssize_t ServedConnection::read(char* ptr, size_t size) {
  if (taken_ < bytes_.size()) {
    const std::size_t n = std::min(size, bytes_.size() - taken_);
    std::memcpy(ptr, bytes_.data() + taken_, n);
    taken_ += n;
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    if (!Wait(POLLIN, kReadTimeout)) return -1;
    const ssize_t n = ::recv(fd_, ptr, size, 0);
    // The socket is non-blocking, so recv can find nothing even after poll said it was ready; that
    // is waited for again rather than reported as an error.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

ssize_t ServedConnection::write(const char* ptr, size_t size) {
  for (;;) {
    if (!Wait(POLLOUT, writeLimit_)) return -1;
    const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return n;
  }
}

void ServedConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = peerIp_;
  port = peerPort_;
}

void ServedConnection::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = localIp_;
  port = localPort_;
}

bool ServedConnection::PeerGone() const {
  short revents = 0;
  PollFor(fd_, POLLRDHUP, 0, &revents);
  return (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ServedConnection::BoundSending(std::size_t bytes, std::chrono::milliseconds writeLimit) {
  const int half = static_cast<int>(std::min<std::size_t>(bytes / 2, 1u << 30));  // the system doubles it
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &half, sizeof half);
  writeLimit_ = writeLimit;
}

std::string ServedConnection::TakeLeftover() {
  // The library may stop in the middle of bytes_: with 500 bytes read ahead and 420 taken, the
  // last 80 begin the next request. Clearing bytes_ afterwards makes a second call return nothing.
  std::string rest = bytes_.substr(std::min(taken_, bytes_.size()));
  bytes_.clear();
  taken_ = 0;
  return rest;
}

ServedConnection* CurrentConnection() { return current; }

// --- the gate ---

struct PageGate::Connection {
  // Owned by hand: the struct has no destructor, so letting go of a Connection without closing fd
  // first leaks the descriptor.
  int fd = -1;
  std::uint32_t uid = kUnknownUid;
  std::string bytes;          // read, not yet served
  Clock::time_point deadline;
  bool idle = false;          // served before, no byte of its next request yet
  bool draining = false;      // refused or ended: what comes is read and dropped until the peer closes
  std::size_t drained = 0;
  std::size_t served = 0;
  std::string peerIp, localIp;
  int peerPort = 0, localPort = 0;
};

PageGate::PageGate(GateLimits limits, std::string secret, std::string cookieName, Serve serve)
    : limits_(limits),
      secret_(std::move(secret)),
      cookieName_(std::move(cookieName)),
      serve_(std::move(serve)),
      ownUid_(static_cast<std::uint32_t>(::geteuid())) {}

PageGate::~PageGate() {
  Stop();
  if (listen_ >= 0) ::close(listen_);
  if (wake_ >= 0) ::close(wake_);
}

int PageGate::Listen(int port, std::string* error) {
  // The message is built from errno before close can change it. Leaving listen_ at -1 keeps a
  // later Start from running.
  const auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    return -1;
  };
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) return fail("socket");
  const int on = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail("bind");
  if (::listen(listen_, SOMAXCONN) != 0) return fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname");
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) return fail("eventfd");
  return ntohs(address.sin_port);
}

void PageGate::Start() {
  if (listen_ < 0 || stage_.joinable()) return;
  stage_ = std::thread([this] { RunStage(); });
  for (std::size_t i = 0; i < std::max<std::size_t>(limits_.workers, 1); ++i) {
    workers_.emplace_back([this] { RunWorker(); });
  }
}

// The order matters: the stage is joined first, so nothing more is queued; requests in service
// then get 500 ms; the workers are joined; and only then are the descriptors left in the lists
// closed. A second call finds nothing left to do, so the destructor can follow an explicit Stop.
// stopping_ is never set back, so a stopped gate cannot run again.
void PageGate::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  work_.notify_all();
  if (stage_.joinable()) stage_.join();
  {
    // A request being served ends by itself (an event stream's handler has
    // been told to end); one that does not is cut.
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, std::chrono::milliseconds(500), [&] { return serving_.empty(); });
    // A worker takes its descriptor out of serving_ under this lock before closing it, so a number
    // found here still belongs to that connection and has not been reused for another.
    for (int fd : serving_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard lock(mutex_);
  for (auto* list : {&queued_, &returned_}) {
    for (auto& c : *list) ::close(c->fd);
    list->clear();
  }
}

void PageGate::Wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

// Adds an entry of 0 for a user not yet listed. The reference points into a vector and is good
// only until the next Held or Release, which may move or erase entries.
std::size_t& PageGate::Held(std::uint32_t uid) {
  for (auto& [u, n] : heldPerUser_) {
    if (u == uid) return n;
  }
  heldPerUser_.emplace_back(uid, 0);
  return heldPerUser_.back().second;
}

// Asked for new connections only; one that a worker hands back is counted without it. With the
// default limits, four other users holding 16 each fill the 64, and a fifth is turned away while
// holding none. Peers whose uid was not found share one entry, and so one perUser limit.
bool PageGate::Admit(std::uint32_t uid) const {
  std::size_t held = 0;
  for (const auto& [u, n] : heldPerUser_) {
    if (u == uid) held = n;
  }
  if (uid == ownUid_) return held < limits_.ownUser;
  return held < limits_.perUser && heldByOthers_ < limits_.otherUsers;
}

void PageGate::Release(const Connection& c) {
  auto& n = Held(c.uid);
  if (n > 0) --n;
  if (c.uid != ownUid_ && heldByOthers_ > 0) --heldByOthers_;
  std::erase_if(heldPerUser_, [](const auto& entry) { return entry.second == 0; });
}

void PageGate::Close(Connection& c, bool hard) {
  if (c.fd < 0) return;
  if (hard) {
    const linger now{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(c.fd);
  c.fd = -1;
}

bool PageGate::Accept(std::vector<std::unique_ptr<Connection>>& held) {
  for (std::size_t i = 0; i < kAcceptBurst; ++i) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    }
    const std::uint32_t uid = PeerUid(fd).value_or(kUnknownUid);
    if (!Admit(uid)) {
      ::close(fd);
      continue;
    }
    ++Held(uid);
    if (uid != ownUid_) ++heldByOthers_;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->uid = uid;
    // Later bytes do not extend this: Read sets a new deadline only for an idle connection, so a
    // head sent one byte at a time gets no more time than one sent at once.
    c->deadline = Clock::now() + limits_.headDeadline;
    std::tie(c->peerIp, c->peerPort) = IpAndPort(peer);
    sockaddr_storage self{};
    socklen_t selfLength = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) == 0) {
      std::tie(c->localIp, c->localPort) = IpAndPort(self);
    }
    held.push_back(std::move(c));
  }
  return true;
}

bool PageGate::Read(Connection& c) {
  char buffer[16384];
  for (;;) {
    // Tested before each recv, so bytes can pass maxHead by almost one buffer. Those bytes may
    // also be a short head followed by the start of its body, which Screen can still let through.
    if (!c.draining && c.bytes.size() >= limits_.maxHead) return true;  // Screen refuses it
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.draining) {
        c.drained += static_cast<std::size_t>(n);
        if (c.drained > kMaxDrain) return false;
        continue;
      }
      if (c.idle) {
        c.idle = false;
        c.deadline = Clock::now() + limits_.headDeadline;
      }
      c.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

void PageGate::Refuse(Connection& c, int status, std::string_view why) {
  const std::string body = std::string(why) + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
  // A fresh socket's buffer takes it whole; what does not fit is not waited for.
  [[maybe_unused]] const ssize_t n = ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // The answer reaches the client before the close even while it is still
  // sending: the close waits until the client has closed its end (or for
  // the drain's time), reading and dropping what it sends, so no reset
  // overtakes the answer.
  ::shutdown(c.fd, SHUT_WR);
  c.bytes.clear();
  c.draining = true;
  c.deadline = Clock::now() + limits_.drain;
}

PageGate::Next PageGate::Screen(Connection& c) {
  if (c.draining || c.bytes.empty()) return Next::kWait;
  const auto end = c.bytes.find("\r\n\r\n");
  // A complete head is also refused when it ends beyond the limit: with maxHead 16384, a blank
  // line found at 16381 ends at 16385. bytes is then at least maxHead long, so the refusal below
  // applies.
  if (end == std::string::npos || end + 4 > limits_.maxHead) {
    if (c.bytes.size() >= limits_.maxHead) Refuse(c, 431, "the request's head is too large");
    return Next::kWait;
  }
  const auto head = ParseRequestHead(std::string_view(c.bytes).substr(0, end + 4));
  if (!head) {
    Refuse(c, 400, "the request cannot be read");
    return Next::kWait;
  }
  const Screening verdict = ScreenRequest(*head, secret_, cookieName_);
  if (verdict.status != 0) {
    Refuse(c, verdict.status, verdict.why);
    return Next::kWait;
  }
  return Next::kQueued;
}

void PageGate::RunStage() {
  std::vector<std::unique_ptr<Connection>> held;
  std::vector<pollfd> fds;
  Clock::time_point acceptAgain{};
  // Release has to come before the push: it reads *c, and once c is in the queue a worker may
  // already own it. The limits cover the time in the stage only, so a connection being served is
  // not counted.
  const auto hand = [&](std::unique_ptr<Connection>& c) {
    Release(*c);
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(c));
    }
    work_.notify_one();
  };
  for (;;) {
    std::deque<std::unique_ptr<Connection>> back;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      back.swap(returned_);
    }
    // Bytes left over from the last request are screened right here, because poll does not report
    // bytes that were already taken from the socket.
    for (auto& c : back) {
      ++Held(c->uid);
      if (c->uid != ownUid_) ++heldByOthers_;
      if (Screen(*c) == Next::kQueued) {
        hand(c);
      } else {
        held.push_back(std::move(c));
      }
    }
    auto now = Clock::now();
    fds.clear();
    const bool accepting = now >= acceptAgain;
    // poll skips a negative descriptor and leaves its revents at 0. The slot is therefore kept
    // while accepting is paused, and held[i] is found at fds[i + 2] in either case.
    fds.push_back({accepting ? listen_ : -1, POLLIN, 0});
    fds.push_back({wake_, POLLIN, 0});
    Clock::time_point soonest = Clock::time_point::max();
    for (const auto& c : held) {
      fds.push_back({c->fd, POLLIN, 0});
      soonest = std::min(soonest, c->deadline);
    }
    if (!accepting) soonest = std::min(soonest, acceptAgain);
    const int timeout = soonest == Clock::time_point::max() ? -1 : Ms(soonest - now);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    // Resetting the counter loses no connection that was handed back: returned_ is looked at again
    // before the next poll.
    if (fds[1].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }
    now = Clock::now();
    for (std::size_t i = 0; i < held.size() && i + 2 < fds.size(); ++i) {
      auto& c = held[i];
      const bool ready = fds[i + 2].revents != 0;
      if (ready && !Read(*c)) {
        Close(*c, false);
      } else if (ready && Screen(*c) == Next::kQueued) {
        hand(c);
        continue;
      } else if (now >= c->deadline) {
        Close(*c, false);  // a head not finished in time, or a refused client that keeps its end open
      }
      if (c->fd < 0) {
        Release(*c);
        c.reset();
      }
    }
    std::erase_if(held, [](const auto& c) { return !c; });
    // Done last in the round, because Accept appends to held and fds has no slots for the new
    // connections yet.
    if (accepting && (fds[0].revents & POLLIN) != 0) {
      // Out of descriptors or memory: the listener, still readable, waits a little.
      if (!Accept(held)) acceptAgain = now + kAcceptPause;
    }
  }
  for (auto& c : held) Close(*c, false);
}

void PageGate::RunWorker() {
  for (;;) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
      if (stopping_) return;
      c = std::move(queued_.front());
      queued_.pop_front();
      // In the same locked step as the pop, so Stop never finds the connection missing from both
      // queued_ and serving_.
      serving_.insert(c->fd);
    }
    ServedConnection stream(c->fd, std::move(c->bytes), c->peerIp, c->peerPort, c->localIp, c->localPort);
    c->bytes.clear();
    ++c->served;
    current = &stream;
    const bool keep = serve_(stream, c->served >= kMaxRequests);
    current = nullptr;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      serving_.erase(c->fd);
      stopping = stopping_;
    }
    idle_.notify_all();
    if (stream.Dropped() || stopping) {
      Close(*c, stream.Dropped());
      continue;
    }
    if (keep) {
      c->bytes = stream.TakeLeftover();
      // With nothing left over, the client gets keepAlive to send a first byte. Bytes left over
      // mean that the next request has begun, so its head deadline runs from now.
      c->idle = c->bytes.empty();
      c->deadline = Clock::now() + (c->idle ? limits_.keepAlive : limits_.headDeadline);
    } else {
      // Ended: the answer is out; the close waits for the client's, as a refusal's does.
      ::shutdown(c->fd, SHUT_WR);
      c->draining = true;
      c->deadline = Clock::now() + limits_.drain;
    }
    {
      std::lock_guard lock(mutex_);
      // stopping_ may have been set since it was read above. The stage then no longer takes from
      // returned_, so c stays here and is closed below.
      if (!stopping_) {
        returned_.push_back(std::move(c));
        c = nullptr;
      }
    }
    if (c) Close(*c, false);
    Wake();
  }
}

}  // namespace hestara::platform::posix
