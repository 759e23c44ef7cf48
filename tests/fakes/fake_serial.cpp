/*
 * Simulates a serial line between a test and the code's reader and writer threads, and the
 * numbered ports that hand such lines out. A line keeps its state under one mutex, with one
 * condition variable for all waiters: a change that may end a wait notifies them, and each
 * rechecks its own condition. Opening a port looks up its number, applies the test's refusals and
 * returns a port object sharing the line, so bytes and counters carry over from one open to the
 * next.
 */
#include "tests/fakes/fake_serial.h"

namespace hestara::fakes {

using platform::SerialIo;

void FakeSerialLine::Feed(const std::vector<std::uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  // Notified after the lock is released, so a woken reader can take it at once.
  changed_.notify_all();
}

std::vector<std::uint8_t> FakeSerialLine::Written() const {
  std::lock_guard<std::mutex> guard(lock_);
  return written_;
}

bool FakeSerialLine::WaitWritten(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, bound, [&] { return written_.size() >= n; });
}

bool FakeSerialLine::WaitReaderIdle(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(lock_);
  // Both parts are needed. Just after Feed the flag may still be true from the earlier wait, and
  // after the last byte is taken the queue is empty while the reader still works on it.
  return changed_.wait_for(guard, bound, [&] { return input_.empty() && bReaderWaiting_; });
}

void FakeSerialLine::HoldWrites(bool hold) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bHold_ = hold;
  }
  changed_.notify_all();
}

bool FakeSerialLine::WaitWriteBlocked(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, bound, [&] { return bWriteBlocked_; });
}

void FakeSerialLine::SetGone(bool gone) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bGone_ = gone;
  }
  changed_.notify_all();
}

void FakeSerialLine::FailWrites(int n) {
  std::lock_guard<std::mutex> guard(lock_);
  iFailWrites_ = n;
}

void FakeSerialLine::RefuseSettings(bool refuse) {
  std::lock_guard<std::mutex> guard(lock_);
  bRefuse_ = refuse;
}

int FakeSerialLine::ReadFailures() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iReadFailures_;
}

int FakeSerialLine::WriteFailures() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iWriteFailures_;
}

int FakeSerialLine::ApplyCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iApply_;
}

int FakeSerialLine::RestoreCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iRestore_;
}

bool FakeSerialLine::Apply() {
  std::lock_guard<std::mutex> guard(lock_);
  ++iApply_;
  // A refused call has been counted too, so ApplyCount gives attempts.
  return !bRefuse_;
}

void FakeSerialLine::Restore() {
  std::lock_guard<std::mutex> guard(lock_);
  ++iRestore_;
}

SerialIo FakeSerialLine::Read(std::uint8_t& byte) {
  std::unique_lock<std::mutex> guard(lock_);
  // Set and announced before the wait, which frees the lock, so WaitReaderIdle can wake and see
  // it.
  bReaderWaiting_ = true;
  changed_.notify_all();
  changed_.wait(guard, [&] { return bStopRead_ || bGone_ || !input_.empty(); });
  bReaderWaiting_ = false;
  // A stop wins over a gone device and over queued bytes, which stay for the next read. Clearing
  // the flag makes one request end one read, even if it came before the read began.
  if (bStopRead_) {
    bStopRead_ = false;
    return SerialIo::kStopped;
  }
  // Tested before the input is used, so bytes fed while the device is gone wait in the queue until
  // it is back.
  if (bGone_) {
    ++iReadFailures_;
    changed_.notify_all();
    return SerialIo::kFailed;
  }
  byte = input_.front();
  input_.pop_front();
  return SerialIo::kOk;
}

SerialIo FakeSerialLine::Write(std::uint8_t byte) {
  std::unique_lock<std::mutex> guard(lock_);
  if (bHold_) {
    bWriteBlocked_ = true;
    changed_.notify_all();
    // A stop must end this wait too, or a held writer could not be shut down without releasing the
    // hold.
    changed_.wait(guard, [&] { return bStopWrite_ || !bHold_; });
    bWriteBlocked_ = false;
  }
  // Applies to writes that were not held as well. It returns before the failure count is touched,
  // so a stopped write uses up none of FailWrites.
  if (bStopWrite_) {
    bStopWrite_ = false;
    return SerialIo::kStopped;
  }
  if (bGone_ || iFailWrites_ > 0) {
    // A gone device uses up the count too: after FailWrites(2), one write while gone leaves 1.
    if (iFailWrites_ > 0) --iFailWrites_;
    ++iWriteFailures_;
    changed_.notify_all();
    return SerialIo::kFailed;
  }
  written_.push_back(byte);
  changed_.notify_all();
  return SerialIo::kOk;
}

void FakeSerialLine::Opened() {
  std::lock_guard<std::mutex> guard(lock_);
  // A stop nobody consumed would otherwise end the first read or write of the new port. Queued
  // input, written bytes and counters are kept.
  bStopRead_ = false;
  bStopWrite_ = false;
}

void FakeSerialLine::StopRead() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bStopRead_ = true;
  }
  changed_.notify_all();
}

void FakeSerialLine::StopWrite() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    bStopWrite_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<FakeSerialLine> FakeSerialPorts::AddPort(int n, bool probeFinds) {
  std::lock_guard<std::mutex> guard(lock_);
  auto line = std::make_shared<FakeSerialLine>();
  // Adding a number again puts a new line in its place; ports already open keep the old one.
  lines_[n] = line;
  if (probeFinds) probeable_.insert(n);
  return line;
}

void FakeSerialPorts::RemovePort(int n) {
  std::lock_guard<std::mutex> guard(lock_);
  // An open port keeps its line and goes on working; SetGone on the line makes it fail. Errors and
  // identities set for the number stay and apply if it is added again.
  lines_.erase(n);
  probeable_.erase(n);
}

void FakeSerialPorts::SetLocked(int n, bool locked) {
  // Unlocking clears whatever open error was set for the port, not just kLocked.
  SetOpenError(n, locked ? platform::SerialOpenError::kLocked : platform::SerialOpenError::kNone);
}

void FakeSerialPorts::SetOpenError(int n, platform::SerialOpenError error) {
  std::lock_guard<std::mutex> guard(lock_);
  if (error == platform::SerialOpenError::kNone) {
    openErrors_.erase(n);
  } else {
    openErrors_[n] = error;
  }
}

void FakeSerialPorts::SetRs232(int n, bool rs232) {
  std::lock_guard<std::mutex> guard(lock_);
  if (rs232) {
    notRs232_.erase(n);
  } else {
    notRs232_.insert(n);
  }
}

std::vector<std::string> FakeSerialPorts::OpenedNames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return openedNames_;
}

void FakeSerialPorts::ClearOpenedNames() {
  std::lock_guard<std::mutex> guard(lock_);
  openedNames_.clear();
}

int FakeSerialPorts::OpenCount(int n) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = opens_.find(n);
  return it == opens_.end() ? 0 : it->second;
}

int FakeSerialPorts::NumberOf(const std::string& portName) {
  // "COM3" gives 3; "COM9", "COM10" and "com3" give 0, which is outside the range of ports.
  if (portName.size() != 4 || portName.compare(0, 3, "COM") != 0) return 0;
  const char digit = portName[3];
  return digit >= '1' && digit <= '8' ? digit - '0' : 0;
}

std::unique_ptr<platform::ISerialPort> FakeSerialPorts::Open(const std::string& portName,
                                                             platform::SerialOpenError* error) {
  std::lock_guard<std::mutex> guard(lock_);
  openedNames_.push_back(portName);
  const int n = NumberOf(portName);
  auto it = lines_.find(n);
  // Absence is tested before the set error, so a missing port reports kNotFound whatever
  // SetOpenError asked for.
  if (it == lines_.end()) {
    if (error) *error = platform::SerialOpenError::kNotFound;
    return nullptr;
  }
  if (auto refused = openErrors_.find(n); refused != openErrors_.end()) {
    if (error) *error = refused->second;
    return nullptr;
  }
  // Counted only past the refusals, unlike openedNames_, which has every attempt.
  ++opens_[n];
  it->second->Opened();
  if (error) *error = platform::SerialOpenError::kNone;
  // COM3 becomes "/dev/fake2"; keep this in step with DevicePathFor, which builds the same path.
  auto port = std::make_unique<FakeSerialPort>(it->second, "/dev/fake" + std::to_string(n - 1));
  if (auto id = identities_.find(n); id != identities_.end()) port->SetIdentity(id->second);
  port->SetRs232(notRs232_.count(n) == 0);
  return port;
}

std::unique_ptr<platform::ISerialPort> FakeSerialPorts::Reopen(const std::string& portName,
                                                               const platform::SerialDeviceIdentity& was,
                                                               platform::SerialOpenError* error, std::string* why) {
  {
    // This block must end before Open is called, since Open takes the same mutex.
    std::lock_guard<std::mutex> guard(lock_);
    reopenedAs_.push_back(was);
    const int n = NumberOf(portName);
    auto it = notTheSame_.find(n);
    // An absent port falls through to Open, which reports it as not found. A refusal here adds to
    // OpenCount but not to OpenedNames.
    if (it != notTheSame_.end() && !it->second.empty() && lines_.count(n) != 0) {
      ++opens_[n];
      if (error) *error = platform::SerialOpenError::kNotTheSame;
      if (why) *why = it->second;
      return nullptr;
    }
  }
  return Open(portName, error);
}

void FakeSerialPorts::SetIdentity(int n, platform::SerialDeviceIdentity identity) {
  std::lock_guard<std::mutex> guard(lock_);
  identities_[n] = std::move(identity);
}

void FakeSerialPorts::SetNotTheSame(int n, const std::string& why) {
  std::lock_guard<std::mutex> guard(lock_);
  notTheSame_[n] = why;
}

std::vector<platform::SerialDeviceIdentity> FakeSerialPorts::ReopenedAs() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reopenedAs_;
}

bool FakeSerialPorts::Probe(int comNumber) {
  std::lock_guard<std::mutex> guard(lock_);
  return probeable_.count(comNumber) != 0;
}

}  // namespace hestara::fakes
