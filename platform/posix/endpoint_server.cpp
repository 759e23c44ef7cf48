#include "platform/posix/endpoint_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hestara::platform::posix {
namespace {

namespace ep = endpoint;

// What an epoll entry stands for: a connection is its descriptor; these
// tags are above every descriptor.
constexpr std::uint64_t kWakeTag = std::uint64_t{1} << 62;
constexpr std::uint64_t kListenerTag = std::uint64_t{1} << 63;

bool EpollControl(int epfd, int op, int fd, std::uint32_t events, std::uint64_t tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  return ::epoll_ctl(epfd, op, fd, &ev) == 0;
}

std::string Hex(std::uint32_t handle) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", handle);
  return text;
}

// The cast to milliseconds cuts off the fraction, so one is added to keep poll from waking just
// before the moment: 2.7 ms left counts as 2 and returns 3. The cap of 1 << 30 keeps the result
// within an int.
int MillisUntil(ep::Clock::time_point when) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - ep::Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

}  // namespace

PayloadBudget::Share& PayloadBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

// budget_ is cleared first, so a second call does nothing. onFree_ runs after the lock is gone,
// because mu_ is not recursive and the callback may then use the budget itself.
void PayloadBudget::Share::Release() {
  if (!budget_) return;
  PayloadBudget* budget = budget_;
  budget_ = nullptr;
  {
    std::lock_guard lock(budget->mu_);
    budget->used_ -= bytes_;
  }
  if (budget->onFree_) budget->onFree_();
}

PayloadBudget::Share PayloadBudget::Take(std::size_t bytes) {
  std::lock_guard lock(mu_);
  // Subtracting from the limit cannot wrap, since used_ never exceeds limit_, whereas used_ +
  // bytes could overflow. With a limit of 8388608 and 8000000 in use, 388608 bytes still fit and
  // 388609 get an empty share.
  if (bytes > limit_ - used_) return Share();
  used_ += bytes;
  return Share(this, bytes);
}

std::size_t PayloadBudget::InUse() {
  std::lock_guard lock(mu_);
  return used_;
}

EndpointServer::EndpointServer(Callbacks callbacks, std::chrono::milliseconds requestTimeout,
                               std::size_t payloadLimit)
    : callbacks_(std::move(callbacks)),
      requestTimeout_(requestTimeout),
      spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      budget_(payloadLimit, [this] { wake_.Signal(); }) {}

EndpointServer::~EndpointServer() { Stop(); }

void EndpointServer::Add(std::uint32_t handle, ep::Fd listenFd) {
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    listeners_[handle] = std::move(listenFd);
    ++listenerChanges_;
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  wake_.Signal();
}

void EndpointServer::Remove(std::uint32_t handle) {
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(handle);
    if (it == listeners_.end()) return;
    closeList_.push_back(std::move(it->second));
    listeners_.erase(it);
    ++listenerChanges_;
  }
  wake_.Signal();
}

void EndpointServer::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.Signal();
  // The join happens without mu_, because the loop needs that lock to see stop_. The callbacks run
  // on the I/O thread, so none of them may call Stop: a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  listeners_.clear();
  closeList_.clear();
}

void EndpointServer::SyncListenersLocked(bool accepting) {
  if (syncedChanges_ == listenerChanges_ && listenersArmed_ == accepting) return;
  // Taken out while their descriptors are still open (a removed one waits in
  // closeList_): every one gone, replaced, or all of them while accepting pauses.
  for (auto it = watched_.begin(); it != watched_.end();) {
    const auto l = listeners_.find(it->first);
    const bool same = l != listeners_.end() && l->second.get() == it->second;
    if (accepting && same) {
      ++it;
      continue;
    }
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second, nullptr);
    it = watched_.erase(it);
  }
  if (accepting) {
    for (const auto& [handle, fd] : listeners_) {
      if (watched_.count(handle)) continue;
      if (EpollControl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), EPOLLIN, kListenerTag | handle)) {
        watched_[handle] = fd.get();
      } else {
        callbacks_.trace("windows: window " + Hex(handle) + " cannot be served: epoll: " + std::strerror(errno));
      }
    }
  }
  syncedChanges_ = listenerChanges_;
  listenersArmed_ = accepting;
}

void EndpointServer::Watch(Connection& c) {
  const std::uint32_t want = c.waiting ? 0u : static_cast<std::uint32_t>(EPOLLIN);
  if (c.watched == want) return;
  // Hang-ups and errors are reported whatever the events asked for.
  if (EpollControl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), want, static_cast<std::uint64_t>(c.fd.get()))) {
    c.watched = want;
  }
}

void EndpointServer::Loop() {
  if (!epoll_ || !EpollControl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), EPOLLIN, kWakeTag)) {
    callbacks_.trace(std::string("windows: the endpoints stop serving: epoll: ") + std::strerror(errno));
    return;
  }
  std::map<int, Connection> conns;  // by descriptor
  std::vector<epoll_event> events(256);
  for (;;) {
    // While no descriptor is free, the listeners are not watched (they would
    // be ready at once, again and again) until the pause has passed.
    const bool accepting = ep::Clock::now() >= acceptPausedUntil_;
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      SyncListenersLocked(accepting);
      closeList_.clear();
    }
    int wait = accepting ? -1 : MillisUntil(acceptPausedUntil_);
    for (const auto& [fd, c] : conns) {
      const int left = MillisUntil(c.deadline);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait);
    if (n < 0 && errno != EINTR) {
      callbacks_.trace(std::string("windows: the endpoints stop serving: epoll: ") + std::strerror(errno));
      break;
    }
    // The listeners' handles and descriptors, as they were watched.
    std::vector<std::pair<int, std::uint32_t>> knocked;
    for (int k = 0; k < n; ++k) {
      const std::uint64_t tag = events[k].data.u64;
      if (tag == kWakeTag) {
        wake_.Drain();
      } else if (tag & kListenerTag) {
        const auto handle = static_cast<std::uint32_t>(tag & 0xFFFFFFFFu);
        if (const auto w = watched_.find(handle); w != watched_.end()) knocked.emplace_back(w->second, handle);
      } else if (const auto c = conns.find(static_cast<int>(tag)); c != conns.end()) {
        c->second.ready = events[k].events;
      }
    }
    for (const auto& [fd, handle] : knocked) Accept(fd, handle, conns);
    const auto now = ep::Clock::now();
    for (auto it = conns.begin(); it != conns.end();) {
      Connection& c = it->second;
      const std::uint32_t ready = c.ready;
      c.ready = 0;
      bool alive = true;
      if (c.waiting && (ready & (EPOLLHUP | EPOLLERR))) {
        callbacks_.trace("windows: window " + Hex(c.handle) + ": peer left in the middle of a request");
        alive = false;
      } else if (ready || c.waiting) {
        alive = ReadFrom(c);
      }
      if (alive && c.deadline <= now) {
        callbacks_.trace("windows: window " + Hex(c.handle) + ": incomplete request dropped after the time-out");
        alive = false;
      }
      if (alive) {
        Watch(c);
        ++it;
      } else {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
        it = conns.erase(it);
      }
    }
  }
}

void EndpointServer::Accept(int listenFd, std::uint32_t handle, std::map<int, Connection>& conns) {
  for (;;) {
    const int raw = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (raw < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) OutOfDescriptors(listenFd, err);
      return;
    }
    ep::Fd fd(raw);
    if (outOfDescriptors_) {
      outOfDescriptors_ = false;
      callbacks_.trace("windows: descriptors are free again; the endpoints accept new connections");
    }
    if (!spare_) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::string who;
    if (!ep::PeerIsOwnUser(raw, &who)) {
      callbacks_.trace("windows: window " + Hex(handle) + ": refused a peer of uid " + who);
      ep::WriteNow(raw, wire::EncodeReply(wire::Status::kRefused, 0));
      continue;
    }
    if (!EpollControl(epoll_.get(), EPOLL_CTL_ADD, raw, EPOLLIN, static_cast<std::uint64_t>(raw))) {
      // Not watched, not served: the peer learns it at once.
      callbacks_.trace("windows: window " + Hex(handle) + ": a connection cannot be served: epoll: " +
                       std::strerror(errno));
      continue;
    }
    Connection c{std::move(fd), handle, {}, ep::Clock::now() + requestTimeout_};
    c.watched = EPOLLIN;
    c.ready = EPOLLIN;  // read at once: the frame is usually there already
    conns.insert_or_assign(raw, std::move(c));
  }
}

void EndpointServer::OutOfDescriptors(int listenFd, int err) {
  if (!outOfDescriptors_) {
    outOfDescriptors_ = true;
    callbacks_.trace(std::string("windows: cannot accept a connection: ") + std::strerror(err) +
                     "; new connections are closed at once and accepting pauses for " +
                     std::to_string(kNoDescriptorPause.count()) + " ms at a time, while the " +
                     "connections there are still served");
  }
  // The spare descriptor makes room to take the peers that knock now and
  // close them, so they learn it at once; a bounded number per pause.
  for (int i = 0; i < 64 && spare_; ++i) {
    // Freeing the spare leaves room for one accept, and closing that peer makes room to open the
    // spare again. If the reopening fails, spare_ stays empty and the loop ends; Accept fills it
    // again later.
    spare_.reset();
    const int raw = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (raw >= 0) ::close(raw);
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (raw < 0) break;
  }
  acceptPausedUntil_ = ep::Clock::now() + kNoDescriptorPause;
}

bool EndpointServer::ReadFrom(Connection& c) {
  for (;;) {
    const std::uint32_t declared = c.reader.DeclaredLength();
    // A payload of 4096 bytes needs no share, one of 4097 does. Returning true keeps the waiting
    // connection, and the loop calls again on each pass to retry.
    if (declared > PayloadBudget::kSmallPayload && !c.share) {
      c.share = budget_.Take(declared);
      c.waiting = !c.share;
      if (c.waiting) return true;
    }
    // At least one byte is asked for, because a recv of length zero returns 0, which would look
    // like a peer that has closed.
    const std::size_t want = std::min(buffer_.size(), std::max<std::size_t>(c.reader.Wanted(), 1));
    const ssize_t n = ::recv(c.fd.get(), buffer_.data(), want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      // A peer that connects and leaves without sending anything is dropped silently.
      if (c.started) callbacks_.trace("windows: window " + Hex(c.handle) + ": peer left in the middle of a request");
      return false;
    }
    c.started = true;
    std::size_t used = 0;
    const auto state = c.reader.Feed(std::span(buffer_.data(), static_cast<std::size_t>(n)), &used);
    if (state == wire::FrameReader::State::kBad) {
      callbacks_.trace("windows: window " + Hex(c.handle) + ": frame dropped: " + c.reader.error());
      ep::WriteNow(c.fd.get(), wire::EncodeReply(wire::Status::kMalformed, 0));
      return false;
    }
    if (state == wire::FrameReader::State::kComplete) {
      // A connection carries one request. False drops it in either case, and the socket stays open
      // only if deliver has moved it out of c.fd.
      HandleRequest(c);
      return false;
    }
  }
}

void EndpointServer::HandleRequest(Connection& c) {
  std::string error;
  auto request = wire::DecodeRequest(c.reader.kind(), c.reader.payload(), &error);
  if (!request) {
    callbacks_.trace("windows: window " + Hex(c.handle) + ": frame dropped: " + error);
    ep::WriteNow(c.fd.get(), wire::EncodeReply(wire::Status::kMalformed, 0));
    return;
  }
  // A query is answered for the window whose socket it came in on, so the check of the addressed
  // window below does not apply to it.
  if (request->kind == wire::Kind::kQuery) {
    const auto info = callbacks_.describe(c.handle);
    ep::WriteNow(c.fd.get(), info ? wire::EncodeInfo(*info) : wire::EncodeReply(wire::Status::kNoWindow, 0));
    return;
  }
  if (request->to != c.handle) {
    callbacks_.trace("windows: window " + Hex(c.handle) + ": frame for window " + Hex(request->to) + " dropped");
    ep::WriteNow(c.fd.get(), wire::EncodeReply(wire::Status::kMalformed, 0));
    return;
  }
  const bool delivered = callbacks_.deliver(c.handle, std::move(*request), c.fd, c.share);
  // An empty fd means that deliver took the socket and with it the duty to reply; answering here
  // as well would send a second reply.
  if (c.fd) {
    ep::WriteNow(c.fd.get(), wire::EncodeReply(delivered ? wire::Status::kOk : wire::Status::kNoWindow, 0));
  }
}

}  // namespace hestara::platform::posix
