#pragma once
// Child processes on POSIX (platform/child_process.h).
#include <memory>
#include <string>
#include <string_view>

#include "platform/child_process.h"

namespace hestara::platform::posix {

// nullptr and *error when the program cannot be started.
std::unique_ptr<IChildProcess> StartPosixChild(const ChildProcessOptions& options, std::string* error);

// The directory of the running program's file (/proc/self/exe), empty when
// it cannot be told.
std::string RunningProgramDirectory();
// platform_factory.h's SuiteProgramPath.
std::string SuiteProgramPath(std::string_view name);

}  // namespace hestara::platform::posix
