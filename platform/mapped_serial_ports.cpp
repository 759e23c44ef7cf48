/*
 * Turns a port name into a device path and hands that path to the system's own open, reopen or
 * probe hook. Open and Reopen first parse the name to a number, while Probe starts from the
 * number; all three then go through DevicePathFor. An empty path stops each of them before the
 * hook runs.
 */
#include "platform/mapped_serial_ports.h"

namespace hestara::platform {

int ComNumberOf(std::string_view portName) {
  if (portName.size() != 4) return 0;
  for (int i = 0; i < 3; ++i) {
    // Clearing bit 0x20 folds lower case to upper: 'c' (0x63) becomes 'C' (0x43), so "com3" yields
    // 3.
    const char c = static_cast<char>(portName[i] & ~0x20);
    if (c != "COM"[i]) return 0;
  }
  const char d = portName[3];
  return d >= '1' && d <= '8' ? d - '0' : 0;
}

namespace {

// The device of a port name; empty (kNotFound) for a port without one.
std::string DeviceOf(MappedSerialPorts& ports, const std::string& portName, SerialOpenError* error) {
  const int n = ComNumberOf(portName);
  std::string path = n == 0 ? std::string() : ports.DevicePathFor(n);
  if (path.empty() && error) *error = SerialOpenError::kNotFound;
  return path;
}

}  // namespace

std::unique_ptr<ISerialPort> MappedSerialPorts::Open(const std::string& portName, SerialOpenError* error) {
  const std::string path = DeviceOf(*this, portName, error);
  return path.empty() ? nullptr : OpenDevice(path, error);
}

std::unique_ptr<ISerialPort> MappedSerialPorts::Reopen(const std::string& portName, const SerialDeviceIdentity& was,
                                                       SerialOpenError* error, std::string* why) {
  const std::string path = DeviceOf(*this, portName, error);
  return path.empty() ? nullptr : ReopenDevice(path, was, error, why);
}

bool MappedSerialPorts::Probe(int comNumber) {
  const std::string path = DevicePathFor(comNumber);
  return !path.empty() && ProbeDevice(path);
}

std::string MappedSerialPorts::DevicePathFor(int comNumber) {
  if (comNumber < 1 || comNumber > 8) return {};
  if (settings_.Unreadable()) return {};
  const std::string name = "COM" + std::to_string(comNumber);
  // An empty mapped value counts as unset and falls through to the system's device.
  if (auto mapped = settings_.GetString(kPortsKey, name); mapped && !mapped->empty()) return *mapped;
  return SystemDevice(comNumber);
}

}  // namespace hestara::platform
