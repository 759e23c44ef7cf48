#pragma once
// A serial line that a test scripts byte by byte. The test feeds the bytes the
// interface sends, reads back every byte written, can hold writes (the writer
// stays busy until released), and can make reads and writes fail. Blocking
// calls honour StopRead / StopWrite, which stay pending until consumed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace hestara::fakes {

using namespace std::chrono_literals;

class FakeSerialLine {
 public:
  // The interface sends these bytes.
  void Feed(const std::vector<std::uint8_t>& bytes);
  // Every byte written so far, in order.
  std::vector<std::uint8_t> Written() const;
  // Waits until at least n bytes have been written (false after the bound).
  bool WaitWritten(std::size_t n, std::chrono::milliseconds bound = 10s) const;
  // Waits until every fed byte has been taken and a reader waits again: the
  // reader's handling of the previous bytes is complete.
  bool WaitReaderIdle(std::chrono::milliseconds bound = 10s) const;
  // While held, a write blocks (the byte is not yet on the line) until released.
  void HoldWrites(bool hold);
  bool WaitWriteBlocked(std::chrono::milliseconds bound = 10s) const;
  // The device has gone: every read and write fails until it comes back.
  void SetGone(bool gone);
  // The next n writes fail.
  void FailWrites(int n);
  void RefuseSettings(bool refuse);

  int ReadFailures() const;
  int WriteFailures() const;
  int ApplyCount() const;
  int RestoreCount() const;

  // The ISerialPort side. A new open starts without pending stop requests.
  void Opened();
  bool Apply();
  void Restore();
  platform::SerialIo Read(std::uint8_t& byte);
  platform::SerialIo Write(std::uint8_t byte);
  void StopRead();
  void StopWrite();

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<std::uint8_t> input_;
  std::vector<std::uint8_t> written_;
  bool bStopRead_ = false;
  bool bStopWrite_ = false;
  bool bReaderWaiting_ = false;
  bool bHold_ = false;
  bool bWriteBlocked_ = false;
  bool bGone_ = false;
  bool bRefuse_ = false;
  int iFailWrites_ = 0;
  int iReadFailures_ = 0;
  int iWriteFailures_ = 0;
  int iApply_ = 0;
  int iRestore_ = 0;
};

class FakeSerialPort : public platform::ISerialPort {
 public:
  FakeSerialPort(std::shared_ptr<FakeSerialLine> line, std::string path) : line_(std::move(line)), path_(std::move(path)) {}
  bool ApplyLineSettings() override { return line_->Apply(); }
  void RestoreLineSettings() override { line_->Restore(); }
  platform::SerialIo ReadByte(std::uint8_t& byte) override { return line_->Read(byte); }
  platform::SerialIo WriteByte(std::uint8_t byte) override { return line_->Write(byte); }
  void StopRead() override { line_->StopRead(); }
  void StopWrite() override { line_->StopWrite(); }
  bool IsRs232() override { return rs232_; }
  std::string DevicePath() const override { return path_; }
  platform::SerialDeviceIdentity Identity() const override { return identity_; }
  void SetIdentity(platform::SerialDeviceIdentity identity) { identity_ = std::move(identity); }
  void SetRs232(bool rs232) { rs232_ = rs232; }

 private:
  std::shared_ptr<FakeSerialLine> line_;
  bool rs232_ = true;
  std::string path_;
  platform::SerialDeviceIdentity identity_;
};

// COM1..COM8: each port either present (with its line), locked or absent; the
// probe answers from a separate set, so a test can have a port that the
// probe missed but that opens later.
class FakeSerialPorts : public platform::ISerialPorts {
 public:
  // Makes "COMn" openable and probe-able; returns its line.
  std::shared_ptr<FakeSerialLine> AddPort(int n, bool probeFinds = true);
  void RemovePort(int n);
  void SetLocked(int n, bool locked);
  // Opens of COMn fail with this error from now on (kNone: they succeed again).
  void SetOpenError(int n, platform::SerialOpenError error);
  // Ports opened on COMn from now on are (or are not) RS-232 lines.
  void SetRs232(int n, bool rs232);
  int OpenCount(int n) const;
  // The names given to Open, in order (refused ones included), and forgetting them.
  std::vector<std::string> OpenedNames() const;
  void ClearOpenedNames();
  // Ports opened on COMn from now on have this identity.
  void SetIdentity(int n, platform::SerialDeviceIdentity identity);
  // While why is not empty, Reopen refuses COMn as not the same device, with
  // that reason. The identity each Reopen was given, in order.
  void SetNotTheSame(int n, const std::string& why);
  std::vector<platform::SerialDeviceIdentity> ReopenedAs() const;

  std::unique_ptr<platform::ISerialPort> Open(const std::string& portName,
                                              platform::SerialOpenError* error) override;
  std::unique_ptr<platform::ISerialPort> Reopen(const std::string& portName,
                                                const platform::SerialDeviceIdentity& was,
                                                platform::SerialOpenError* error, std::string* why) override;
  bool Probe(int comNumber) override;
  std::string DevicePathFor(int comNumber) override { return "/dev/fake" + std::to_string(comNumber - 1); }

 private:
  static int NumberOf(const std::string& portName);
  mutable std::mutex lock_;
  std::map<int, std::shared_ptr<FakeSerialLine>> lines_;
  std::set<int> probeable_;
  std::map<int, platform::SerialOpenError> openErrors_;
  std::set<int> notRs232_;
  std::vector<std::string> openedNames_;
  std::map<int, int> opens_;
  std::map<int, platform::SerialDeviceIdentity> identities_;
  std::map<int, std::string> notTheSame_;
  std::vector<platform::SerialDeviceIdentity> reopenedAs_;
};

}  // namespace hestara::fakes
