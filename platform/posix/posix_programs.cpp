#include "platform/posix/posix_programs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hestara::platform::posix {

namespace {

// Why a directory may not hold a program to run: someone other than its
// owner may write it, and so put any program under any name there (a
// sticky bit does not help: it keeps others from removing names, not from
// adding them).
std::optional<std::string> WritableByOthers(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;  // nothing there to run
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "the directory " + dir + " can be written by other users";
  return std::nullopt;
}

std::string DirectoryPart(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a program name runs: a name with a slash is a path (relative ones
// from the directory the program is started in); a plain name is looked up in
// PATH as the shell does. Empty when there is none.
std::string ProgramFile(const std::string& program, const std::string& workingDirectory) {
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/' || workingDirectory.empty()) return program;
    return workingDirectory + "/" + program;
  }
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = end == start ? "." : path.substr(start, end - start);
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Why the program at file may not be run: it, or what it links to, lies in a
// directory others can write, or the file itself can be written by others.
std::optional<std::string> Untrusted(const std::string& file) {
  if (auto why = WritableByOthers(DirectoryPart(file))) return why;
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return std::nullopt;  // not there: the start fails
  if (auto why = WritableByOthers(DirectoryPart(resolved))) return why;
  struct stat st {};
  if (::stat(resolved, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::string("the program ") + resolved + " can be written by other users";
  }
  return std::nullopt;
}

}  // namespace

std::string LookUpProgram(const std::string& program) { return ProgramFile(program, {}); }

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
  // A program is never run from where other users could have put it, such
  // as a shared working directory.
  const std::string file = ProgramFile(program, workingDirectory);
  if (file.empty()) return false;
  if (auto why = Untrusted(file)) {
    std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
    out << ("programs: " + program + " is not started: " + *why + "\n") << std::flush;
    return false;
  }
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
  // The file checked above is the one run (from the directory the bridge runs
  // in: the child changes its own before it runs it).
  std::string run = file;
  if (run.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) ok = false;
    else run = std::string(cwd) + "/" + run;
  }
  if (ok) ok = ::posix_spawn(&pid, run.c_str(), &actions, &attr, argv.data(), environ) == 0;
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
