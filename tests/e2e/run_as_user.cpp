/*
 * Runs a function under another user's identity in a forked child and returns its result through
 * the exit code, so the calling process stays root.
 */
#include "tests/e2e/run_as_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace e2e_process {

bool RunningAsRoot() { return ::geteuid() == 0; }

std::optional<int> RunAsUserInChild(std::uint32_t uid, std::uint32_t gid, const std::function<int()>& body) {
  if (!RunningAsRoot()) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    // The groups and gid go first: after setuid the child may no longer change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(125);
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace e2e_process
