#include "platform/posix/programs.h"

#include <cerrno>
#include <iostream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hestara::platform::posix {

PosixPrograms::~PosixPrograms() { ReapEnded(); }

void PosixPrograms::ReapEnded() {
  std::lock_guard lock(mutex_);
  for (auto it = children_.begin(); it != children_.end();) {
    const pid_t rc = ::waitpid(*it, nullptr, WNOHANG);
    // Ended (reaped now), or no longer ours to wait for (reaped elsewhere).
    if (rc == *it || (rc < 0 && errno == ECHILD)) {
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
}

bool PosixPrograms::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory, bool hidden) {
  (void)hidden;  // no windows to hide here
  if (program.empty()) return false;
  ReapEnded();
  std::vector<std::string> args;
  args.reserve(arguments.size() + 1);
  args.push_back(program);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawnattr_t attr;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  bool ok = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  // The program gets none of this process's other descriptors (a port, a
  // lock, an endpoint), no blocked signals and the default signal handling,
  // whatever the bridge has set up for itself.
  if (ok) ok = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
  if (ok && !workingDirectory.empty()) {
    ok = ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str()) == 0;
  }
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  if (ok) ok = ::posix_spawnattr_setsigmask(&attr, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
               ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = 0;
  if (ok) ok = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!ok) return false;
  std::lock_guard lock(mutex_);
  children_.push_back(pid);
  last_ = pid;
  return true;
}

bool PosixPrograms::ShowHelp(const std::string& helpFile) {
  struct stat st {};
  const bool exists = !helpFile.empty() && ::stat(helpFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  const std::string line = exists ? "help: would show " + helpFile + " (no help viewer on this system)\n"
                                  : "help: " + helpFile + " not found\n";
  out << line << std::flush;
  return exists;
}

bool PosixPrograms::ShowFolder(const std::string& directory) { return Start("xdg-open", {directory}, "", false); }

int PosixPrograms::LastStarted() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace hestara::platform::posix
