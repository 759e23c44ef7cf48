/*
 * Runs one poll loop over the wake descriptor, the listening sockets and the open connections.
 * Add, Remove and Stop change the shared state under mu_ and then signal the wake descriptor; the
 * loop copies the listeners afresh at the start of each pass. An accepted connection goes through
 * ReadFrom until its frame is complete, then once through HandleRequest, and is dropped after
 * that. A large payload first needs a share of PayloadBudget, and giving a share back wakes the
 * same loop so that waiting connections try again.
 */
#include "platform/posix/endpoint_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hestara::platform::posix {
namespace {

namespace ep = endpoint;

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

// The budget's callback uses wake_, which is declared before budget_ and so is built earlier and
// destroyed later. The spare descriptor is opened now, before descriptors can run short.
EndpointServer::EndpointServer(Callbacks callbacks, std::chrono::milliseconds requestTimeout,
                               std::size_t payloadLimit)
    : callbacks_(std::move(callbacks)),
      requestTimeout_(requestTimeout),
      spare_(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
      budget_(payloadLimit, [this] { wake_.Signal(); }) {}

EndpointServer::~EndpointServer() { Stop(); }

void EndpointServer::Add(std::uint32_t handle, ep::Fd listenFd) {
  {
    std::lock_guard lock(mu_);
    // After Stop the socket is not served; listenFd closes it on return.
    if (stop_) return;
    listeners_[handle] = std::move(listenFd);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  wake_.Signal();
}

void EndpointServer::Remove(std::uint32_t handle) {
  {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(handle);
    if (it == listeners_.end()) return;
    // The I/O thread may be polling this descriptor from its own copy of the list. Closing it here
    // could let its number be reused under that poll, so the loop closes it at the start of its
    // next pass.
    closeList_.push_back(std::move(it->second));
    listeners_.erase(it);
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

void EndpointServer::Loop() {
  std::vector<Connection> conns;
  std::vector<std::pair<int, std::uint32_t>> listeners;
  std::vector<pollfd> fds;
  for (;;) {
    listeners.clear();
    {
      std::lock_guard lock(mu_);
      if (stop_) break;
      closeList_.clear();
      for (const auto& [handle, fd] : listeners_) listeners.emplace_back(fd.get(), handle);
    }
    fds.clear();
    // The order in fds is fixed: the wake descriptor at 0, then the listeners, then the
    // connections. The index arithmetic below depends on it.
    fds.push_back({wake_.get(), POLLIN, 0});
    // While no descriptor is free, the listeners are not watched (they would
    // be ready at once, again and again) until the pause has passed.
    const bool accepting = ep::Clock::now() >= acceptPausedUntil_;
    for (const auto& l : listeners) fds.push_back({l.first, static_cast<short>(accepting ? POLLIN : 0), 0});
    int wait = accepting ? -1 : MillisUntil(acceptPausedUntil_);
    for (const auto& c : conns) {
      // One that waits for a share of the payload budget is not read (its
      // bytes stay with the kernel); a freed share wakes the loop.
      fds.push_back({c.fd.get(), static_cast<short>(c.waiting ? 0 : POLLIN), 0});
      const int left = MillisUntil(c.deadline);
      wait = wait < 0 ? left : std::min(wait, left);
    }
    if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
      callbacks_.trace(std::string("windows: the endpoints stop serving: poll: ") + std::strerror(errno));
      break;
    }
    if (fds[0].revents) wake_.Drain();
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (fds[1 + i].revents & POLLIN) Accept(listeners[i].first, listeners[i].second, conns);
    }
    // Connections accepted just now were not polled yet.
    const std::size_t base = 1 + listeners.size();
    // With two listeners and three connections, fds holds six entries, base is 3 and polled is 3.
    // A connection that Accept appends gets index 3, beyond the polled ones, and is taken to have
    // no events.
    const std::size_t polled = fds.size() - base;
    const auto now = ep::Clock::now();
    std::vector<Connection> keep;
    keep.reserve(conns.size());
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      bool alive = true;
      const short revents = i < polled ? fds[base + i].revents : 0;
      // poll reports POLLHUP and POLLERR even when no events were asked for, so a peer that leaves
      // while its request waits for budget is noticed here.
      if (c.waiting && (revents & (POLLHUP | POLLERR))) {
        callbacks_.trace("windows: window " + Hex(c.handle) + ": peer left in the middle of a request");
        alive = false;
      } else if (revents || c.waiting) {
        alive = ReadFrom(c);
      }
      // The deadline is set once, at accept, and arriving bytes do not extend it, so a peer that
      // sends slowly cannot hold its connection open.
      if (alive && c.deadline <= now) {
        callbacks_.trace("windows: window " + Hex(c.handle) + ": incomplete request dropped after the time-out");
        alive = false;
      }
      if (alive) keep.push_back(std::move(c));
    }
    // Dropped connections stay behind in the old vector, which is destroyed at the end of this
    // pass. That closes their sockets and gives back their shares.
    conns.swap(keep);
  }
}

void EndpointServer::Accept(int listenFd, std::uint32_t handle, std::vector<Connection>& conns) {
  for (;;) {
    const int raw = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (raw < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) OutOfDescriptors(listenFd, err);
      return;
    }
    ep::Fd fd(raw);
    // The first successful accept ends the shortage, so each shortage is traced once at its start
    // and once at its end.
    if (outOfDescriptors_) {
      outOfDescriptors_ = false;
      callbacks_.trace("windows: descriptors are free again; the endpoints accept new connections");
    }
    if (!spare_) spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::string who;
    // The user is checked before any byte of the request is read; on refusal fd closes the socket
    // at the continue.
    if (!ep::PeerIsOwnUser(raw, &who)) {
      callbacks_.trace("windows: window " + Hex(handle) + ": refused a peer of uid " + who);
      ep::WriteNow(raw, wire::EncodeReply(wire::Status::kRefused, 0));
      continue;
    }
    conns.push_back(Connection{std::move(fd), handle, {}, ep::Clock::now() + requestTimeout_});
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
