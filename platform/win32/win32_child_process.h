#pragma once
// Child processes on Windows (platform/child_process.h).
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace hestara::platform::win32 {

// nullptr and *error when the program cannot be started.
std::unique_ptr<IChildProcess> StartWin32Child(const ChildProcessOptions& options, std::string* error);
// platform_factory.h's SuiteProgramPath.
std::string SuiteProgramPath(std::string_view name);

}  // namespace hestara::platform::win32
