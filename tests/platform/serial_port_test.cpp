#include "platform/posix/posix_serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/settings_store.h"
#include "tests/fakes/fake_settings.h"

namespace hestara::platform::posix {
namespace {

using ::testing::HasSubstr;

// Runs a command and returns its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

class SerialPortOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    device = name;
    settings.SetString(kPortsKey, "com2", device);  // the value name in any case
    ports = CreateSerialPorts(settings);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
    ::close(slave);
  }

  std::unique_ptr<ISerialPort> OpenCom2() {
    SerialOpenError error = SerialOpenError::kOther;
    auto port = ports->Open("COM2", &error);
    EXPECT_EQ(error, SerialOpenError::kNone);
    return port;
  }

  // Reads n bytes from the master side.
  std::vector<std::uint8_t> ReadMaster(std::size_t n) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) break;
      std::uint8_t b[64];
      const ssize_t got = ::read(master, b, std::min(sizeof b, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), b, b + got);
    }
    return out;
  }

  int master = -1;
  int slave = -1;
  std::string device;
  fakes::FakeSettings settings;
  std::unique_ptr<ISerialPorts> ports;
};

// Bytes both ways, the exclusive open and stop requests are the contract
// suite's (tests/platform/contract/serial_contract.cpp); here what POSIX adds.

TEST_F(SerialPortOnPty, WhileOpenTheLineIs4800Baud8N1AndAfterCloseItIsAsFound) {
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  auto port = OpenCom2();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->ApplyLineSettings());
  EXPECT_TRUE(port->IsRs232());
  // The superuser may open a port held with TIOCEXCL; anyone else asks stty
  // about the terminal through the test's descriptor, inherited (no open).
  const std::string stty = ::geteuid() == 0 ? Capture("stty -F " + device + " -a")
                                             : Capture("stty -a <&" + std::to_string(slave));
  EXPECT_THAT(stty, HasSubstr("speed 4800 baud"));
  std::set<std::string> words;
  std::istringstream in(stty);
  for (std::string w; in >> w;) words.insert(w);
  for (const char* flag : {"cs8", "-parenb", "-cstopb", "-inpck", "-icanon", "-echo", "-ixon", "-opost", "cread"}) {
    EXPECT_EQ(words.count(flag), 1u) << flag << " in\n" << stty;
  }
  port.reset();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(SerialPortOnPty, StopWriteEndsAWriteWaitingForRoomOnTheLine) {
  auto port = OpenCom2();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->ApplyLineSettings());
  // Output suspended (as by XOFF): the line has no room, the write waits.
  ASSERT_EQ(::tcflow(slave, TCOOFF), 0);
  auto writer = std::async(std::launch::async, [&] { return port->WriteByte(0x99); });
  port->StopWrite();
  EXPECT_EQ(writer.get(), SerialIo::kStopped);
  ASSERT_EQ(::tcflow(slave, TCOON), 0);
  EXPECT_EQ(port->WriteByte(0x98), SerialIo::kOk);
  EXPECT_EQ(ReadMaster(1), std::vector<std::uint8_t>{0x98});
}

// A terminal that is some session's controlling terminal (a shell that got
// the pseudo-terminal number a killed simulator had) is never opened.
TEST_F(SerialPortOnPty, TheControllingTerminalOfASessionIsRefused) {
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after fork: a new session that takes the
    // terminal, then wait until the parent is done.
    char c;
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
    ::close(go[1]);
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  // Until the child has taken it, the terminal opens as usual.
  bool refused = false;
  for (int i = 0; i < 500 && !refused; ++i) {
    SerialOpenError error = SerialOpenError::kNone;
    auto port = ports->Open("COM2", &error);
    refused = port == nullptr && error == SerialOpenError::kOther;
    if (!refused) ::usleep(10000);
  }
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The session has ended: the same terminal is a line again.
  EXPECT_NE(OpenCom2(), nullptr);
}

TEST_F(SerialPortOnPty, AHangUpIsAFailureNotAWaitForever) {
  auto port = OpenCom2();
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->ApplyLineSettings());
  ::close(master);
  master = -1;
  std::uint8_t b = 0;
  EXPECT_EQ(port->ReadByte(b), SerialIo::kFailed);
  EXPECT_EQ(port->WriteByte(0x00), SerialIo::kFailed);
}

// A lost line is opened again on a pseudo-terminal only while no other
// process holds it open without its master side: the program that made the
// pair (a simulator) holds both, a program given the terminal holds only
// this side. A refused device is left as it was.
TEST_F(SerialPortOnPty, AReopenTakesThePseudoTerminalOnlyWhileNoOtherProgramHoldsIt) {
  SerialDeviceIdentity was;
  {
    auto port = OpenCom2();
    ASSERT_NE(port, nullptr);
    was = port->Identity();
  }
  EXPECT_EQ(was.kind, SerialDeviceIdentity::Kind::kPseudoTerminal);
  auto reopen = [&](SerialOpenError* error, std::string* why) {
    return ports->Reopen("COM2", was, error, why) != nullptr;
  };
  SerialOpenError error = SerialOpenError::kOther;
  std::string why;
  EXPECT_TRUE(reopen(&error, &why)) << why;  // this process holds it: it is ours
  EXPECT_EQ(error, SerialOpenError::kNone);

  int letGo[2], closed[2], end[2];
  ASSERT_EQ(::pipe(letGo), 0);
  ASSERT_EQ(::pipe(closed), 0);
  ASSERT_EQ(::pipe(end), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds both sides, as the program that made the pair; then only this one.
    char c;
    ::close(letGo[1]);
    ::close(closed[0]);
    ::close(end[1]);
    (void)!::read(letGo[0], &c, 1);
    ::close(master);
    (void)!::write(closed[1], "x", 1);
    (void)!::read(end[0], &c, 1);
    ::_exit(0);
  }
  ::close(letGo[0]);
  ::close(closed[1]);
  ::close(end[0]);
  EXPECT_TRUE(reopen(&error, &why)) << why;
  (void)!::write(letGo[1], "x", 1);
  char c;
  ASSERT_EQ(::read(closed[0], &c, 1), 1);
  termios before {};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  EXPECT_FALSE(reopen(&error, &why));
  EXPECT_EQ(error, SerialOpenError::kNotTheSame);
  EXPECT_EQ(why, "the pseudo-terminal is held open by process " + std::to_string(child));
  termios after {};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  // A first open does not ask (as before): only a line that went away is checked.
  EXPECT_NE(OpenCom2(), nullptr);

  ::close(end[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(letGo[1]);
  ::close(closed[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(reopen(&error, &why)) << why;  // the other program has gone

  // A line that was a serial port of the machine is not taken back on a
  // pseudo-terminal.
  SerialDeviceIdentity serialPort;
  serialPort.kind = SerialDeviceIdentity::Kind::kSerial;
  serialPort.device = 0x0440;
  EXPECT_EQ(ports->Reopen("COM2", serialPort, &error, &why), nullptr);
  EXPECT_EQ(error, SerialOpenError::kNotTheSame);
  EXPECT_EQ(why, "it is a pseudo-terminal now, it was a serial port");
}

TEST_F(SerialPortOnPty, AReopenRefusesAPseudoTerminalOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the terminal to another user (root only)";
  SerialDeviceIdentity was;
  {
    auto port = OpenCom2();
    ASSERT_NE(port, nullptr);
    was = port->Identity();
  }
  struct stat st {};
  ASSERT_EQ(::fstat(slave, &st), 0);
  ASSERT_EQ(::fchown(slave, 65534, static_cast<gid_t>(-1)), 0);
  SerialOpenError error = SerialOpenError::kNone;
  std::string why;
  EXPECT_EQ(ports->Reopen("COM2", was, &error, &why), nullptr);
  EXPECT_EQ(error, SerialOpenError::kNotTheSame);
  EXPECT_EQ(why, "the pseudo-terminal belongs to another user");
  ASSERT_EQ(::fchown(slave, st.st_uid, static_cast<gid_t>(-1)), 0);
  EXPECT_NE(ports->Reopen("COM2", was, &error, &why), nullptr) << why;
}

// Stands in for a driver's serial flags (a USB adapter's, which has them).
class FakeDriver : public ISerialDriver {
 public:
  std::optional<int> Flags(int) override { return flags; }
  bool SetFlags(int, int value) override {
    sets.push_back(value);
    if (refuse) return false;
    flags = value;
    return true;
  }
  std::optional<int> flags;
  bool refuse = false;
  std::vector<int> sets;
};

TEST_F(SerialPortOnPty, LowLatencyIsAskedForWhereTheDriverOffersItAndPutBackOnClose) {
  constexpr int kOther = 0x0040;  // a flag of the driver's that stays as it is
  struct Case {
    const char* name;
    std::optional<int> flags;
    bool refuse;
    std::vector<int> setsWhileOpen;
    std::vector<int> setsAfterClose;
  } cases[] = {
      {"offered and off", kOther, false, {kOther | kLowLatencyFlag}, {kOther | kLowLatencyFlag, kOther}},
      {"already on", kOther | kLowLatencyFlag, false, {}, {}},
      {"refused by the driver", kOther, true, {kOther | kLowLatencyFlag}, {kOther | kLowLatencyFlag}},
      {"not offered (a pseudo-terminal)", std::nullopt, false, {}, {}},
  };
  for (const auto& c : cases) {
    FakeDriver driver;
    driver.flags = c.flags;
    driver.refuse = c.refuse;
    SerialOpenError error = SerialOpenError::kOther;
    auto port = OpenSerialDevice(device, &error, driver);
    ASSERT_NE(port, nullptr) << c.name;  // the port opens and works either way
    EXPECT_EQ(error, SerialOpenError::kNone) << c.name;
    EXPECT_TRUE(port->ApplyLineSettings()) << c.name;
    EXPECT_EQ(driver.sets, c.setsWhileOpen) << c.name;
    port.reset();
    EXPECT_EQ(driver.sets, c.setsAfterClose) << c.name;
  }
  // The system's driver of a pseudo-terminal offers no such flags.
  EXPECT_EQ(RequestLowLatency(SystemSerialDriver(), slave), LowLatency::kNotOffered);
}

TEST(SerialPorts, MapComNumbersToDevicesAndReportWhyAnOpenFails) {
  fakes::FakeSettings settings;
  settings.SetString(kPortsKey, "COM3", "/dev/null");
  settings.SetString(kPortsKey, "COM4", "/nonexistent/ttyX");
  auto ports = CreateSerialPorts(settings);
  EXPECT_EQ(ports->DevicePathFor(1), "/dev/ttyS0");
  EXPECT_EQ(ports->DevicePathFor(8), "/dev/ttyS7");
  EXPECT_EQ(ports->DevicePathFor(3), "/dev/null");
  EXPECT_EQ(ports->DevicePathFor(0), "");
  EXPECT_EQ(ports->DevicePathFor(9), "");
  EXPECT_FALSE(ports->Probe(4));
  EXPECT_FALSE(ports->Probe(9));

  for (const char* name : {"COM4", "COM9", "COM0", "LPT1", "COM12", ""}) {
    SerialOpenError error = SerialOpenError::kNone;
    EXPECT_EQ(ports->Open(name, &error), nullptr) << name;
    EXPECT_EQ(error, SerialOpenError::kNotFound) << name;
  }
  EXPECT_EQ(ComNumberOf("com5"), 5);

  // A device that is no serial line opens, but is not RS-232 and takes no line settings.
  SerialOpenError error = SerialOpenError::kOther;
  auto notSerial = ports->Open("COM3", &error);
  ASSERT_NE(notSerial, nullptr);
  EXPECT_EQ(error, SerialOpenError::kNone);
  EXPECT_FALSE(notSerial->IsRs232());
  EXPECT_FALSE(notSerial->ApplyLineSettings());
}

TEST(SerialPorts, ASettingsFileThatDoesNotReadWholeNeverOpensADefaultDevice) {
  char templ[] = "/tmp/hestara-serial-settings-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string path = std::string(templ) + "/settings.reg";
  // COM2 is mapped; a fault before the mapping hides it from the reader.
  const std::string mapping =
      "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n"
      "\"COM2\"=\"/dev/null\"\n";
  const std::string files[] = {
      "Windows Registry Editor Version 5.00\n\"Blob\"=hex:01\n" + mapping,
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\SOFTWARE\\ZORV\\HESTARA(TM)\\PORTS]\n" + mapping,
      std::string("\xFE\xFF\0W", 4),
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    std::ostringstream errors;
    auto settings = CreateFileSettingsStore(path, &errors);
    auto ports = CreateSerialPorts(*settings);
    EXPECT_EQ(ports->DevicePathFor(2), "") << "not the default /dev/ttyS1";
    EXPECT_EQ(ports->DevicePathFor(1), "");
    EXPECT_FALSE(ports->Probe(2));
    SerialOpenError error = SerialOpenError::kNone;
    EXPECT_EQ(ports->Open("COM2", &error), nullptr);
    EXPECT_EQ(error, SerialOpenError::kNotFound);
    EXPECT_THAT(errors.str(), ::testing::HasSubstr("no serial port is opened"));
  }
  // Mended, the mapping counts again.
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string text = "Windows Registry Editor Version 5.00\n" + mapping;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  auto settings = CreateFileSettingsStore(path);
  EXPECT_EQ(CreateSerialPorts(*settings)->DevicePathFor(2), "/dev/null");
  std::filesystem::remove_all(templ);
}

}  // namespace
}  // namespace hestara::platform::posix
