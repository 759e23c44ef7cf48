// Child processes on POSIX: fork and exec with everything prepared before the
// fork, so the child runs only async-signal-safe calls until the exec. The
// child starts with an empty signal mask and SIGPIPE at its default (a bridge
// blocks its termination signals and ignores SIGPIPE, and both would be
// inherited), with no descriptor of the caller's but the three standard ones,
// and, on Linux, with SIGTERM as its parent-death signal: when the thread
// that started it (the caller's main thread) ends, however the caller ended,
// the child is asked to end too, so no simulated interface or driver outlives
// its bridge.
#include "platform/posix/posix_child_process.h"

#include "platform/posix/posix_programs.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace hestara::platform::posix {

namespace {

class PosixChildProcess final : public IChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}
  ~PosixChildProcess() override {
    if (!status_) Stop(kDestroyGraceMs);
  }
  int Id() const override { return pid_; }
  bool Running() override { return !ExitStatus(); }
  std::optional<int> ExitStatus() override {
    if (status_) return status_;
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (r < 0 && errno == ECHILD) status_ = 128 + SIGKILL;  // reaped elsewhere; it is gone
    return status_;
  }
  int Stop(std::uint32_t graceMs) override {
    if (ExitStatus()) return *status_;
    ::kill(pid_, SIGTERM);
    if (WaitFor(graceMs)) return *status_;
    ::kill(pid_, SIGKILL);
    WaitFor(kKillWaitMs);
    return status_.value_or(128 + SIGKILL);
  }

 private:
  static constexpr std::uint32_t kDestroyGraceMs = 5000;
  static constexpr std::uint32_t kKillWaitMs = 10000;

  bool WaitFor(std::uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ExitStatus()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  pid_t pid_;
  std::optional<int> status_;
};

}  // namespace

std::unique_ptr<IChildProcess> StartPosixChild(const ChildProcessOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<IChildProcess> {
    if (error) *error = why;
    return nullptr;
  };
  if (options.program.empty() || options.program.find('/') == std::string::npos) {
    return fail("\"" + options.program + "\" is not a path to a program");
  }
  if (::access(options.program.c_str(), X_OK) != 0) {
    return fail(options.program + ": " + std::strerror(errno));
  }
  int outFd = -1;
  if (options.standardOutput == ChildProcessOptions::kToStandardError) {
    outFd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  } else if (!options.standardOutput.empty()) {
    outFd = ::open(options.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (!options.standardOutput.empty() && outFd < 0) {
    return fail(options.standardOutput + ": " + std::strerror(errno));
  }
  std::vector<std::string> args;
  args.push_back(options.program);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The exec's failure reaches the caller through a pipe that the exec closes.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    if (outFd >= 0) ::close(outFd);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
#if defined(__linux__)
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the caller ended before the set-up
#else
    (void)parent;
#endif
    if (outFd >= 0 && ::dup2(outFd, 1) < 0) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0 && in != 0) {
      ::dup2(in, 0);
    }
    // Every other descriptor closed, but the report pipe (moved to 3), which
    // the exec closes.
    if (::dup2(report[1], 3) < 0 || ::fcntl(3, F_SETFD, FD_CLOEXEC) < 0) ::_exit(127);
    ::close_range(4, ~0U, 0);
    ::execv(argv[0], argv.data());
    const int why = errno;
    [[maybe_unused]] const auto n = ::write(3, &why, sizeof why);
    ::_exit(127);
  }
  ::close(report[1]);
  if (outFd >= 0) ::close(outFd);
  if (pid < 0) {
    ::close(report[0]);
    return fail(std::string("fork: ") + std::strerror(errno));
  }
  int why = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &why, sizeof why);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  auto child = std::make_unique<PosixChildProcess>(pid);
  if (n == static_cast<ssize_t>(sizeof why)) {
    child->Stop(0);
    return fail(options.program + ": " + std::strerror(why));
  }
  return child;
}

}  // namespace hestara::platform::posix

namespace hestara::platform::posix {

std::string RunningProgramDirectory() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  const std::string file(path, static_cast<std::size_t>(n));
  const auto slash = file.find_last_of('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
}

std::string SuiteProgramPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return {};
  const std::string dir = RunningProgramDirectory();
  if (!dir.empty()) {
    const std::string beside = dir + "/" + std::string(name);
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return LookUpProgram(std::string(name));
}

}  // namespace hestara::platform::posix
