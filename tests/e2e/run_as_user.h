#pragma once
// For tests of the endpoints' user check: runs a function in a child process
// that has taken another user's identity.
#include <cstdint>
#include <functional>
#include <optional>

namespace e2e_process {

bool RunningAsRoot();
// Forks; the child drops its groups, takes gid and uid, runs body and ends
// with its result. Returns the child's exit code; nullopt when this process
// is not root, or the child could not be started or did not end normally
// (a child that cannot change its identity ends with 125).
std::optional<int> RunAsUserInChild(std::uint32_t uid, std::uint32_t gid, const std::function<int()>& body);

}  // namespace e2e_process
