// The registration as a local server on POSIX: there is no such registry, so
// nothing is written and nothing is removed.
#include "platform/com_registration.h"

namespace hestara::platform {

namespace {
constexpr std::string_view kNothingHere = "there is nothing to register on this platform";
}  // namespace

RegistrationResult RegisterComServer(const ComServerIdentity&) { return {0, std::string(kNothingHere)}; }

RegistrationResult UnregisterComServer(const ComServerIdentity&) { return {0, std::string(kNothingHere)}; }

}  // namespace hestara::platform
