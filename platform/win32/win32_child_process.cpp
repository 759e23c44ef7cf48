// Child processes on Windows: CreateProcessA with the arguments quoted as the
// C runtime reads them back, in a job object that ends them when the last
// handle to it goes (so no simulated interface or driver outlives its bridge,
// however the bridge ended), in a process group of their own so the polite
// request to end is the console's Ctrl+Break, which the programs' system
// watch turns into their orderly close (clock_watch.cpp).
#include <chrono>
#include <thread>

#include "platform/win32/win32_child_process.h"

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_programs.h"

namespace hestara::platform {
namespace {

using win32::OwnedHandle;

// The exit code TerminateProcess leaves, which reads as "ended outright".
constexpr UINT kKilledExitCode = 128 + 9;

class Win32ChildProcess final : public IChildProcess {
 public:
  Win32ChildProcess(OwnedHandle process, DWORD id, OwnedHandle job)
      : process_(std::move(process)), id_(id), job_(std::move(job)) {}
  ~Win32ChildProcess() override {
    if (!status_) Stop(kDestroyGraceMs);
  }
  int Id() const override { return static_cast<int>(id_); }
  bool Running() override { return !ExitStatus(); }
  std::optional<int> ExitStatus() override {
    if (status_) return status_;
    if (WaitForSingleObject(process_.Get(), 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process_.Get(), &code);
      status_ = static_cast<int>(code);
    }
    return status_;
  }
  int Stop(std::uint32_t graceMs) override {
    if (ExitStatus()) return *status_;
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_) && WaitForSingleObject(process_.Get(), graceMs) == WAIT_OBJECT_0) {
      return ExitStatus().value_or(0);
    }
    TerminateProcess(process_.Get(), kKilledExitCode);
    WaitForSingleObject(process_.Get(), kKillWaitMs);
    return ExitStatus().value_or(static_cast<int>(kKilledExitCode));
  }

 private:
  static constexpr std::uint32_t kDestroyGraceMs = 5000;
  static constexpr DWORD kKillWaitMs = 10000;

  OwnedHandle process_;
  DWORD id_;
  OwnedHandle job_;
  std::optional<int> status_;
};

std::string RunningProgramDirectory() {
  char path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};
  const std::string file(path, n);
  const auto slash = file.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A job that ends its processes when its last handle is closed.
OwnedHandle KillOnCloseJob() {
  OwnedHandle job(CreateJobObjectA(nullptr, nullptr));
  if (!job.Valid()) return {};
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

}  // namespace

namespace win32 {

std::unique_ptr<IChildProcess> StartWin32Child(const ChildProcessOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<IChildProcess> {
    if (error) *error = why;
    return nullptr;
  };
  if (options.program.find_first_of("\\/:") == std::string::npos) {
    return fail("\"" + options.program + "\" is not a path to a program");
  }
  if (!IsFile(options.program)) return fail(options.program + ": no such program");
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  OwnedHandle out;
  if (options.standardOutput == ChildProcessOptions::kToStandardError) {
    HANDLE duplicate = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &duplicate, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      out = OwnedHandle(duplicate);
    }
  } else if (!options.standardOutput.empty()) {
    out = OwnedHandle(CreateFileA(options.standardOutput.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return fail(options.standardOutput + ": " + win32::ErrorText(GetLastError()));
  }
  OwnedHandle in(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.Valid() ? in.Get() : nullptr;
  startup.hStdOutput = out.Valid() ? out.Get() : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string line = win32::QuotedCommandLine(options.program, options.arguments);
  OwnedHandle job = KillOnCloseJob();
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so nothing it starts escapes it.
  if (!CreateProcessA(options.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    return fail(options.program + ": " + win32::ErrorText(GetLastError()));
  }
  OwnedHandle thread(process.hThread);
  OwnedHandle handle(process.hProcess);
  if (job.Valid() && !AssignProcessToJobObject(job.Get(), handle.Get())) job.Reset();
  ResumeThread(thread.Get());
  return std::make_unique<Win32ChildProcess>(std::move(handle), process.dwProcessId, std::move(job));
}

std::string SuiteProgramPath(std::string_view name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return {};
  std::string file(name);
  if (file.find('.') == std::string::npos) file += ".exe";
  const std::string dir = RunningProgramDirectory();
  if (!dir.empty() && IsFile(dir + "\\" + file)) return dir + "\\" + file;
  return win32::ResolveProgram(std::string(name)).value_or(std::string());
}

}  // namespace win32
}  // namespace hestara::platform
