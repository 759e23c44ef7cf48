#include "platform/posix/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace hestara::platform::posix {

FileLockResult LockFileWithin(int fd, int operation, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return FileLockResult::kHad;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return FileLockResult::kFailed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return FileLockResult::kHeldByAnother;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace hestara::platform::posix
