#pragma once
// The MQTT broker as the tests and benchmarks start it: the program of the
// distribution and its configuration, listening on one port of the loopback
// address only.
#include <unistd.h>

#include <string>

namespace hestara::test_support {

inline constexpr const char* kMosquittoProgram = "/usr/sbin/mosquitto";

// persistenceDir: where the broker keeps its sessions and retained messages
// across a restart; empty for none. Run as root, the broker is told to stay
// root, or it would drop to a user that cannot read the test's files. The
// extra lines come last.
inline std::string BrokerConfig(int port, const std::string& persistenceDir = "", const std::string& extra = "") {
  std::string text = "listener " + std::to_string(port) + " 127.0.0.1\n";
  text += persistenceDir.empty() ? "persistence false\n"
                                 : "persistence true\npersistence_location " + persistenceDir + "/\n";
  if (::geteuid() == 0) text += "user root\n";
  return text + extra;
}

}  // namespace hestara::test_support
