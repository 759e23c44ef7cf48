// The serial ports on Windows without a line: names, devices, failures.
#include <gtest/gtest.h>

#include "hestara/strings/settings_keys.h"
#include "platform/platform_factory.h"
#include "platform/win32/win32_serial_port.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

TEST(Win32SerialTest, PortNamesAndTheirDevices) {
  // The port names themselves are the contract suite's (serial_contract.cpp).
  EXPECT_EQ(platform::win32::ComDeviceName(12), "\\\\.\\COM12");

  auto settings = platform::MakeSettingsStore("HKEY_CURRENT_USER\\Software\\Zorv\\Hestara tests\\serial", nullptr);
  auto ports = platform::MakeSerialPorts(*settings);
  EXPECT_EQ(ports->DevicePathFor(2), "\\\\.\\COM2");
  ASSERT_TRUE(settings->SetString(hestara::kPortsKey, "COM2", "\\\\.\\COM12"));
  EXPECT_EQ(ports->DevicePathFor(2), "\\\\.\\COM12");
  // The session maps COM2 to nothing and no COM12 exists: not found, never opened.
  platform::SerialOpenError error = platform::SerialOpenError::kNone;
  EXPECT_EQ(ports->Open("COM2", &error), nullptr);
  EXPECT_EQ(error, platform::SerialOpenError::kNotFound);
  EXPECT_FALSE(ports->Probe(2));
  EXPECT_EQ(ports->Open("COM9", &error), nullptr);
  EXPECT_EQ(error, platform::SerialOpenError::kNotFound);
  EXPECT_EQ(platform::OpenSerialDevice("\\\\.\\NoSuchDevice", &error), nullptr);
  EXPECT_NE(error, platform::SerialOpenError::kNone);
  RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Zorv\\Hestara tests\\serial");
}

}  // namespace
}  // namespace hestara::win32_tests
