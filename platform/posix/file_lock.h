#pragma once
// The one way the programs wait for another program's lock of a file
// (flock): never without a bound. flock itself has no time-out, so a
// non-blocking try is repeated, with pauses that grow from 1 ms to 50 ms,
// until the lock is had or the wait is over. Runs on the calling thread and
// sleeps on it; an interrupted try is tried again.
#include <chrono>

namespace hestara::platform::posix {

enum class FileLockResult {
  kHad,            // the lock is held through the descriptor now
  kHeldByAnother,  // another holder kept it for the whole wait
  kFailed,         // the lock cannot be taken at all; errno says why
};

// operation: LOCK_EX or LOCK_SH. A wait of 0 tries once.
FileLockResult LockFileWithin(int fd, int operation, std::chrono::milliseconds wait);

}  // namespace hestara::platform::posix
