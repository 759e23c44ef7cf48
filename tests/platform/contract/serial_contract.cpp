// The serial port's contract (platform/serial.h), the same cases on every
// system, on a line of the test's own (a pseudo-terminal on POSIX, a COM port
// of the Wine session joined to another by a null-modem cable on Windows):
// every byte value both ways, the exclusive open, stop requests, port names.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/platform_factory.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

using platform::SerialIo;
using platform::SerialOpenError;
using Bytes = std::vector<std::uint8_t>;

class SerialContract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    line_ = MakeSerialLine(&why);
    ASSERT_NE(line_, nullptr) << why;
  }
  std::unique_ptr<platform::ISerialPort> OpenLine() {
    SerialOpenError error = SerialOpenError::kOther;
    auto port = line_->Ports().Open(std::string(kLinePort), &error);
    EXPECT_EQ(error, SerialOpenError::kNone);
    return port;
  }
  std::unique_ptr<SerialLineUnderTest> line_;
};

TEST_F(SerialContract, CarriesEveryByteValueUnchangedBothWays) {
  auto port = OpenLine();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->DevicePath(), line_->DevicePath());
  ASSERT_TRUE(port->ApplyLineSettings());
  EXPECT_TRUE(port->IsRs232());
  // Bytes a terminal line would edit: CR, LF, XON/XOFF, ^C, ^D, ^?, and the
  // protocol's own; then every value.
  Bytes bytes = {0x5A, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x00, 0xFF, 0xC3, 0x55};
  for (int v = 0; v < 256; ++v) bytes.push_back(static_cast<std::uint8_t>(v));
  ASSERT_TRUE(line_->Send(bytes));
  Bytes got;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t b = 0;
    ASSERT_EQ(port->ReadByte(b), SerialIo::kOk) << i;
    got.push_back(b);
  }
  EXPECT_EQ(got, bytes);
  for (auto b : bytes) ASSERT_EQ(port->WriteByte(b), SerialIo::kOk);
  EXPECT_EQ(line_->Receive(bytes.size()), bytes);
}

TEST_F(SerialContract, ASecondOpenFindsThePortLockedUntilTheFirstCloses) {
  EXPECT_TRUE(line_->Ports().Probe(kLineCom));
#ifdef _WIN32
  GTEST_SKIP() << "Wine lets a second open of a COM port through (Windows itself refuses it)";
#endif
  auto first = OpenLine();
  ASSERT_NE(first, nullptr);
  SerialOpenError error = SerialOpenError::kNone;
  EXPECT_EQ(line_->Ports().Open(std::string(kLinePort), &error), nullptr);
  EXPECT_EQ(error, SerialOpenError::kLocked);
  EXPECT_EQ(platform::OpenSerialDevice(line_->DevicePath(), &error), nullptr);
  EXPECT_EQ(error, SerialOpenError::kLocked);
  first.reset();
  EXPECT_NE(OpenLine(), nullptr);
}

TEST_F(SerialContract, StopReadEndsAWaitingReadAtOnce) {
  auto port = OpenLine();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->ApplyLineSettings());
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t b = 0;
    return port->ReadByte(b);
  });
  port->StopRead();
  EXPECT_EQ(reader.get(), SerialIo::kStopped);
  // The request was consumed: the next read gets the next byte.
  ASSERT_TRUE(line_->Send(Bytes{0x42}));
  std::uint8_t b = 0;
  EXPECT_EQ(port->ReadByte(b), SerialIo::kOk);
  EXPECT_EQ(b, 0x42);
}

TEST_F(SerialContract, AStopWhileNoCallWaitsEndsTheNextCallOnly) {
  auto port = OpenLine();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->ApplyLineSettings());
  port->StopRead();
  port->StopRead();  // requests before a call count as one
  port->StopWrite();
  ASSERT_TRUE(line_->Send(Bytes{0x5A}));
  std::uint8_t b = 0;
  EXPECT_EQ(port->ReadByte(b), SerialIo::kStopped);
  EXPECT_EQ(port->ReadByte(b), SerialIo::kOk);
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(port->WriteByte(0x01), SerialIo::kStopped);
  EXPECT_EQ(port->WriteByte(0x02), SerialIo::kOk);
  EXPECT_EQ(line_->Receive(1), Bytes{0x02});
}

struct PortName {
  const char* name;
  int number;  // 0: not a port
};
constexpr PortName kPortNames[] = {{"COM1", 1},  {"com8", 8},  {"Com5", 5}, {"COM9", 0}, {"COM0", 0},
                                   {"COM10", 0}, {"COM12", 0}, {"LPT1", 0}, {"COM", 0},  {"", 0}};

TEST(SerialNamesContract, PortsAreCom1ToCom8InAnyCaseAndOthersAreNotFound) {
  std::string why;
  auto line = MakeSerialLine(&why);
  ASSERT_NE(line, nullptr) << why;
  for (const auto& n : kPortNames) {
    EXPECT_EQ(platform::ComNumberOf(n.name), n.number) << n.name;
    if (n.number == 0) {
      SerialOpenError error = SerialOpenError::kNone;
      EXPECT_EQ(line->Ports().Open(n.name, &error), nullptr) << n.name;
      EXPECT_EQ(error, SerialOpenError::kNotFound) << n.name;
    } else {
      EXPECT_NE(line->Ports().DevicePathFor(n.number), "") << n.name;
    }
  }
}

TEST(SerialNamesContract, NumbersOutsideCom1ToCom8HaveNoDeviceAndNeverProbe) {
  std::string why;
  auto line = MakeSerialLine(&why);
  ASSERT_NE(line, nullptr) << why;
  for (const int number : {0, 9, 10, 12, -1}) {
    EXPECT_EQ(line->Ports().DevicePathFor(number), "") << number;
    EXPECT_FALSE(line->Ports().Probe(number)) << number;
  }
}

}  // namespace
}  // namespace hestara::platform_contract
