#include "platform/win32/win32_programs.h"

#include <cstdlib>
#include <iostream>

#include "platform/win32/win32_api.h"

#include <shellapi.h>

namespace hestara::platform::win32 {
namespace {

std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasExtension(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && name.find_first_of("\\/", dot) == std::string::npos;
}

}  // namespace

std::string QuotedCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = Quoted(program);
  for (const auto& argument : arguments) line += " " + Quoted(argument);
  return line;
}

std::optional<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find_first_of("\\/:") != std::string::npos) {
    if (IsFile(program)) return program;
    if (!HasExtension(program) && IsFile(program + ".exe")) return program + ".exe";
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  const std::string directories(path);
  std::size_t start = 0;
  while (start <= directories.size()) {
    const std::size_t end = std::min(directories.find(';', start), directories.size());
    std::string directory = directories.substr(start, end - start);
    start = end + 1;
    // A relative entry of PATH would be the working directory again.
    const bool absolute = directory.find(':') != std::string::npos || directory.rfind("\\\\", 0) == 0;
    if (directory.empty() || !absolute) continue;
    if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
    if (IsFile(directory + program)) return directory + program;
    if (!HasExtension(program) && IsFile(directory + program + ".exe")) return directory + program + ".exe";
  }
  return std::nullopt;
}

bool Win32Programs::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingDirectory, bool hidden) {
  const auto resolved = ResolveProgram(program);
  if (!resolved) {
    (errors_ ? *errors_ : std::cerr) << "programs: " << program << " not found\n";
    return false;
  }
  std::string line = QuotedCommandLine(*resolved, arguments);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = hidden ? SW_HIDE : SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(resolved->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &process)) {
    (errors_ ? *errors_ : std::cerr) << "programs: " << *resolved << " not started: " << ErrorText(GetLastError())
                                     << "\n";
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

bool Win32Programs::ShowHelp(const std::string& helpFile) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", helpFile.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

bool Win32Programs::ShowFolder(const std::string& directory) {
  const std::string folder = directory.empty() ? "." : directory;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace hestara::platform::win32
