#include "gantrel/link/port_hestara.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "gantrel/string_ids.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

using hestara::CCommand;
using hestara::CPortCommand;
using hestara::platform::SerialIo;

namespace {
constexpr std::size_t kMaxPortName = 9;

std::string FormatLine(const char* format, const char* name, const char* path, int value) {
  char line[512];
  std::snprintf(line, sizeof line, format, name, path, value);
  return line;
}
}  // namespace

CPortHestara::CPortHestara(LinkPlatform platform, CPortTable& portTable, ICommsLog* log,
                           LinkConnections connections, LinkTimings timings)
    : platform_(platform),
      portTable_(portTable),
      connections_(connections),
      timings_(timings),
      trace_(log),
      engine_(trace_, connections_, portTable_, *this, timings.iTimeoutReload),
      iIdleCountdown_(timings.iIdleReload),
      msTimer_(platform.tick) {
  engine_.Reset();
  msTimer_.Initialise(timings_.iTimerRunOut);
}

CPortHestara::~CPortHestara() {
  ClosePort();
  msTimer_.Stop();
}

// ---------------------------------------------------------------------------
// Opening, closing, switching

long CPortHestara::OpenPort(const std::string& portName, hestara::platform::WindowHandle notificationWindow) {
  std::lock_guard<std::mutex> command(commandLock_);
  // Only a never-opened link opens: a second call must not disturb the
  // running threads and tick.
  if (!bNeverOpened_) return kLinkOk;
  bNeverOpened_ = false;
  notificationWindow_ = notificationWindow;
  msTimer_.Initialise(timings_.iTimerRunOut);
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    tickPosition_ = 0;
  }
  if (!OpenDevice(portName)) return kLinkFail;
  if (!port_->ApplyLineSettings()) return kLinkOk;  // the port stays open, without threads
  StartThreads();
  return kLinkOk;
}

bool CPortHestara::OpenDevice(const std::string& portName) {
  hestara::platform::SerialOpenError error = hestara::platform::SerialOpenError::kNone;
  auto port = platform_.serial.Open(portName, &error);
  if (!port) {
    // "Unable to get Com port! ..." / "ERROR"
    platform_.boxes.ShowMessageBox(trace_.Get(ids::kError), trace_.Get(ids::kNoPort));
    return false;
  }
  szPortName_ = portName.substr(0, kMaxPortName);
  trace_.Format(ids::kOpenPort, szPortName_.c_str());  // "Open %s port"
  port_ = std::move(port);
  return true;
}

void CPortHestara::StartThreads() {
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    bWriterIdle_ = true;
    bEngineCalledByWriter_ = false;
    writerMailbox_ = {};
  }
  {
    std::lock_guard<std::mutex> events(eventLock_);
    bOutputStop_ = false;
    bInputStop_ = false;
    bWriteRequest_ = false;
    bLineLost_ = false;
    bWriting_ = false;
  }
  inputThread_ = std::thread([this] { InputThread(); });
  outputThread_ = std::thread([this] { OutputThread(); });
}

void CPortHestara::StopThreads() {
  // The stop requests are made under the port lock, which the input thread
  // holds while it puts a reopened port in place: either it sees the stop
  // flag, or the request reaches the new port.
  if (outputThread_.joinable()) {
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      {
        std::lock_guard<std::mutex> events(eventLock_);
        bOutputStop_ = true;
      }
      if (port_) port_->StopWrite();
    }
    outputEvent_.notify_all();
    outputThread_.join();
  }
  if (inputThread_.joinable()) {
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      {
        std::lock_guard<std::mutex> events(eventLock_);
        bInputStop_ = true;
      }
      if (port_) port_->StopRead();
    }
    inputEvent_.notify_all();
    inputThread_.join();
  }
  trace_.EndHold();  // what a stopped thread still held
}

long CPortHestara::ClosePort() {
  std::lock_guard<std::mutex> command(commandLock_);
  StopThreads();
  if (port_) {
    port_->RestoreLineSettings();
    port_.reset();
  }
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    engine_.DropQueue();
  }
  UnregisterTick();
  return 0;
}

long CPortHestara::ReopenPort(const std::string& portName) {
  std::lock_guard<std::mutex> command(commandLock_);
  // The threads stop first, so that none of them registers the tick again
  // while it is being removed.
  StopThreads();
  UnregisterTick();
  if (port_) {
    port_->RestoreLineSettings();
    trace_.Format(ids::kClosePort, szPortName_.c_str());  // "Close %s port"
    port_.reset();
  }
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    engine_.DropQueue();
  }
  bNeverOpened_ = false;
  if (!OpenDevice(portName)) return kLinkFail;
  msTimer_.Initialise(timings_.iTimerRunOut);
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    tickPosition_ = 0;
    engine_.Reset();
    RestartIdle();
  }
  if (port_->ApplyLineSettings()) StartThreads();
  return kLinkOk;
}

// ---------------------------------------------------------------------------
// The queue

long CPortHestara::QueueMessage(CCommand& request, int iType) {
  std::lock_guard<std::mutex> command(commandLock_);
  if (iType == 0 || iType == 1 || iType == 3) {
    hestara::IEventSink* eventLog = nullptr;
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      eventLog = connections_.eventLog;
    }
    auto record = std::make_unique<CPortCommand>();
    if (record->BuildFrom(request, eventLog)) {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      engine_.Append(std::move(record));  // sets the Command RTS event
    }
  }
  request.bCommand = hestara::kCmdNone;
  return kLinkOk;
}

long CPortHestara::QueueMessageFromEngine(CCommand& request) {
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);  // already held by the engine's thread
    engine_.AppendRequest(request);
  }
  request.bCommand = hestara::kCmdNone;
  return kLinkOk;
}

void CPortHestara::QueueAtFront(std::unique_ptr<CPortCommand> record) {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  engine_.PushFront(std::move(record));
}

void CPortHestara::Activity(int icon) {
  IActivityIndicator* tray = nullptr;
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    tray = connections_.tray;
  }
  if (tray) tray->ShowActivity(icon);
}

void CPortHestara::SetConnections(const LinkConnections& connections) {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  connections_ = connections;
}

void CPortHestara::SetPortNumber(int iPort) {
  hestara::DebugCheck(iPort >= 1 && iPort <= 8, "(iPort >=1) && (iPort <= 8)");
  std::lock_guard<std::recursive_mutex> port(portLock_);
  engine_.SetPortNumber(iPort);
}

std::size_t CPortHestara::QueueSize() const {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  return engine_.QueueSize();
}

int CPortHestara::State() const {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  return engine_.State();
}

bool CPortHestara::IsOpen() const {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  return port_ != nullptr;
}

bool CPortHestara::LineLost() const {
  std::lock_guard<std::mutex> events(eventLock_);
  return bLineLost_;
}

bool CPortHestara::TickRegistered() const {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  return tickPosition_ != 0;
}

// ---------------------------------------------------------------------------
// Events and the tick

void CPortHestara::SetCommandRts() {
  {
    std::lock_guard<std::mutex> events(eventLock_);
    bCommandRts_ = true;
  }
  outputEvent_.notify_all();
}

void CPortHestara::PostTimeChange() { platform_.windows.PostTimeChange(notificationWindow_); }

void CPortHestara::RegisterTick() {
  if (tickPosition_ != 0) return;
  // 0 when the timer cannot be started: tried again after the next byte.
  tickPosition_ = msTimer_.Add([this](std::uint32_t elapsedMs) { return OnTick(elapsedMs); });
}

void CPortHestara::UnregisterTick() {
  std::uint32_t position = 0;
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    position = tickPosition_;
    tickPosition_ = 0;
    if (position != 0) msTimer_.Remove(position);
  }
  if (position != 0) msTimer_.Stop();  // waits for a running tick: no lock held
}

void CPortHestara::RestartIdle() {
  {
    std::lock_guard<std::mutex> idle(idleLock_);
    iIdleCountdown_ = timings_.iIdleReload;
    bIdleRestarted_ = true;
  }
  // The tick may be asleep until the old countdown's end: it takes the new
  // one up at once, so the time it slept before is not charged to it.
  msTimer_.Wake();
}

int CPortHestara::IdleCountdown() const {
  std::lock_guard<std::mutex> idle(idleLock_);
  return iIdleCountdown_;
}

std::uint32_t CPortHestara::OnTick(std::uint32_t elapsedMs) {
  int remaining = 0;
  {
    std::lock_guard<std::mutex> idle(idleLock_);
    // A restarted countdown has seen one millisecond since the restart.
    const int charge = bIdleRestarted_ ? 1 : static_cast<int>(std::min<std::uint32_t>(elapsedMs, 1u << 30));
    bIdleRestarted_ = false;
    iIdleCountdown_ = iIdleCountdown_ < charge ? -1 : iIdleCountdown_ - charge;
    remaining = iIdleCountdown_;
  }
  if (remaining < 0) {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    // A byte may have restarted the countdown meanwhile.
    if (tickPosition_ != 0 && IdleCountdown() < 0) {
      msTimer_.Remove(tickPosition_);
      tickPosition_ = 0;
    }
    return 1;
  }
  if (engine_.Tick(elapsedMs)) SetCommandRts();
  // Every millisecond while a time-out counts (arming one wakes the tick);
  // otherwise nothing happens before the idle countdown runs out.
  if (engine_.Counting()) return 1;
  return static_cast<std::uint32_t>(remaining) + 1;
}

void CPortHestara::TimeoutArmed() { msTimer_.Wake(); }

// ---------------------------------------------------------------------------
// The threads

bool CPortHestara::PauseInput(int ms) {
  std::unique_lock<std::mutex> events(eventLock_);
  inputEvent_.wait_for(events, std::chrono::milliseconds(ms), [this] { return bInputStop_; });
  return !bInputStop_;
}

bool CPortHestara::PauseOutput(int ms) {
  std::unique_lock<std::mutex> events(eventLock_);
  outputEvent_.wait_for(events, std::chrono::milliseconds(ms), [this] { return bOutputStop_; });
  return !bOutputStop_;
}

bool CPortHestara::InputStopping() {
  std::lock_guard<std::mutex> events(eventLock_);
  return bInputStop_;
}

bool CPortHestara::OutputStopping() {
  std::lock_guard<std::mutex> events(eventLock_);
  return bOutputStop_;
}

CPortHestara::OutputWake CPortHestara::WaitOutputEvent() {
  std::unique_lock<std::mutex> events(eventLock_);
  // While the line is away, commands queued meanwhile wait for it.
  outputEvent_.wait(events,
                    [this] { return bOutputStop_ || (!bLineLost_ && (bCommandRts_ || bWriteRequest_)); });
  if (bOutputStop_) return OutputWake::kStop;
  if (bCommandRts_) {
    bCommandRts_ = false;
    return OutputWake::kCommandRts;
  }
  bWriteRequest_ = false;
  return OutputWake::kWriteRequest;
}

bool CPortHestara::RunEngineFromReader(const std::uint8_t* pbReceived) {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  if (LineLost()) return false;  // a byte read just as the writer found the line gone
  OutputMailbox out;
  engine_.ProcessCommsByte(pbReceived, out, bWriterIdle_, false);
  if (!out.bReady) return false;
  // The writer was idle, so its mailbox is empty; it is busy from now on.
  hestara::DebugCheck(!writerMailbox_.bReady, "!writerMailbox_.bReady");
  writerMailbox_ = out;
  bWriterIdle_ = false;
  {
    std::lock_guard<std::mutex> events(eventLock_);
    bWriteRequest_ = true;
  }
  outputEvent_.notify_all();
  return true;
}

void CPortHestara::DeclareLineLost() {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  {
    std::lock_guard<std::mutex> events(eventLock_);
    if (bLineLost_) return;
    bLineLost_ = true;
    bWriteRequest_ = false;
  }
  // The interface has lost the exchange as well: whatever was half done
  // starts again from the first byte of the head command when it is back.
  engine_.RestartLine();
  writerMailbox_ = {};
  bWriterIdle_ = true;
  // The tick removes itself at its next run: nothing is counted while away.
  {
    std::lock_guard<std::mutex> idle(idleLock_);
    iIdleCountdown_ = 0;
    bIdleRestarted_ = false;
  }
  msTimer_.Wake();
  const std::string path = port_ ? port_->DevicePath() : std::string();
  trace_.Text(FormatLine(kLineLostFormat, szPortName_.c_str(), path.c_str(), timings_.iReopenInterval));
  trace_.EndHold();  // a byte handed to the writer will not be written now
  if (port_) {
    // Out of a read or write that still waits on the old device.
    port_->StopRead();
    port_->StopWrite();
  }
}

bool CPortHestara::ReconnectLine() {
  DeclareLineLost();
  {
    // The writer lets go of the old port (its write was stopped above).
    std::unique_lock<std::mutex> events(eventLock_);
    inputEvent_.wait(events, [this] { return !bWriting_ || bInputStop_; });
    if (bInputStop_) return false;
  }
  std::unique_ptr<hestara::platform::ISerialPort> old;
  std::string path;
  hestara::platform::SerialDeviceIdentity was;
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    std::lock_guard<std::mutex> events(eventLock_);
    old = std::move(port_);
  }
  if (old) {
    path = old->DevicePath();
    was = old->Identity();
    old->RestoreLineSettings();
    old.reset();  // the device and its lock are released: it can be opened again
  }
  int attempts = 0;
  std::string lastRefusal;
  for (int wait = timings_.iFailurePause;; wait = timings_.iReopenInterval) {
    if (!PauseInput(wait)) return false;
    ++attempts;
    ++iReopenAttempts_;
    hestara::platform::SerialOpenError error = hestara::platform::SerialOpenError::kNone;
    std::string why;
    // Only the device the line had: a link left by a simulator that was
    // killed may now point at another program's terminal.
    auto reopened = platform_.serial.Reopen(szPortName_, was, &error, &why);
    if (!reopened && error == hestara::platform::SerialOpenError::kNotTheSame && why != lastRefusal) {
      lastRefusal = why;
      char line[512];
      std::snprintf(line, sizeof line, kLineNotTheSameFormat, szPortName_.c_str(), path.c_str(), why.c_str());
      trace_.Text(line);
    }
    if (!reopened || !reopened->ApplyLineSettings()) continue;
    path = reopened->DevicePath();
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      {
        std::lock_guard<std::mutex> events(eventLock_);
        if (bInputStop_) return false;  // closed before it could be used
        port_ = std::move(reopened);
        bLineLost_ = false;
        bCommandRts_ = true;  // the writer goes on with the queue
      }
      engine_.RestartLine();
      writerMailbox_ = {};
      bWriterIdle_ = true;
      RestartIdle();
      RegisterTick();
      trace_.Text(FormatLine(kLineBackFormat, szPortName_.c_str(), path.c_str(), attempts));
    }
    outputEvent_.notify_all();
    return true;
  }
}

void CPortHestara::InputThread() {
  for (;;) {
    trace_.Line(ids::kInputWait);  // "Input Thread: Enter WAIT State....ZZZZ"
    std::uint8_t byte = 0;
    const SerialIo result = port_->ReadByte(byte);
    if (result == SerialIo::kStopped) {
      if (InputStopping()) break;
      // The writer found the line gone and stopped this read.
      if (LineLost() && !ReconnectLine()) break;
      continue;
    }
    if (result == SerialIo::kFailed) {
      trace_.Line(ids::kInputProblem);  // "Input Thread: Unknown problem encountered"
      if (!ReconnectLine()) break;
      continue;
    }
    // The answer goes out first; the lines and the tray come after it.
    trace_.Hold();
    RestartIdle();
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      RegisterTick();
    }
    // A byte handed to the writer: it ends the hold once the byte is written.
    if (!RunEngineFromReader(&byte)) trace_.EndHold();
    Activity(kTrayReceiving);
  }
}

void CPortHestara::OutputThread() {
  if (!PauseOutput(timings_.iWriterStartDelay)) return;
  bool bPending = false;
  for (;;) {
    if (!bPending) {
      trace_.EndHold();   // nothing is on its way while the writer waits
      trace_.Line(ids::kOutputWait);  // "Output Thread: Entering Primary Wait State...zzzzz"
      int size = 0;
      {
        std::lock_guard<std::recursive_mutex> port(portLock_);
        size = static_cast<int>(engine_.QueueSize());
        if (!writerMailbox_.bReady) bWriterIdle_ = true;
      }
      trace_.Format(ids::kOutputQueueSize, size);  // "Output Thread: Size of Queue = %d"
      trace_.Separator();
      const OutputWake wake = WaitOutputEvent();
      if (wake == OutputWake::kStop) break;
      trace_.Hold();  // until the byte this wake-up leads to is written
      if (wake == OutputWake::kCommandRts) {
        trace_.Line(ids::kOutputAwakened);  // "Output Thread: awakened due to Command RTS event"
      } else {
        bPending = true;
      }
    }
    if (bPending) {
      bPending = false;
      std::uint8_t byte = 0;
      hestara::platform::ISerialPort* port = nullptr;
      {
        std::lock_guard<std::recursive_mutex> guard(portLock_);
        std::lock_guard<std::mutex> events(eventLock_);
        if (writerMailbox_.bReady && !bLineLost_ && port_) {
          byte = writerMailbox_.byte;
          writerMailbox_.bReady = false;
          bWriterIdle_ = false;
          bWriting_ = true;  // port stays open until this write is over
          port = port_.get();
        }
      }
      if (port) {
        trace_.Line(ids::kOutputHasData);  // "Output Thread: have data to write"
        trace_.Line(ids::kOutputPending);  // "Output Thread: IsPending, entering async wait state...zzzz"
        // Traced before the write: the interface may answer the byte before
        // this thread runs again, and the log shows each byte before what it
        // caused (a failed write is traced after it).
        trace_.Format(ids::kOutputData, static_cast<unsigned>(byte));  // "Output Thread: output data = %02X "
        const SerialIo result = port->WriteByte(byte);
        Activity(kTrayTransmitting);
        {
          std::lock_guard<std::mutex> events(eventLock_);
          bWriting_ = false;
        }
        inputEvent_.notify_all();
        if (result == SerialIo::kStopped) {
          if (OutputStopping()) break;
          continue;  // the line went away meanwhile: the byte is sent again when it is back
        }
        if (result == SerialIo::kOk) {
          trace_.EndHold();
        } else {
          trace_.Line(ids::kOutputProblem);  // "Output Thread: Unknown problem encountered"
          DeclareLineLost();  // the input thread opens the line again
          continue;
        }
      }
    }
    std::lock_guard<std::recursive_mutex> port(portLock_);
    if (LineLost()) continue;  // waits in the primary wait until it is back
    RestartIdle();
    RegisterTick();
    if (writerMailbox_.bReady) {  // a byte handed over
      bPending = true;
      continue;
    }
    bEngineCalledByWriter_ = true;
    OutputMailbox out;
    trace_.Hold();
    engine_.ProcessCommsByte(nullptr, out, bWriterIdle_, true);
    bEngineCalledByWriter_ = false;
    if (out.bReady) {
      writerMailbox_ = out;
      bWriterIdle_ = false;
      bPending = true;
    } else {
      bWriterIdle_ = true;
      trace_.EndHold();
    }
  }
}

}  // namespace gantrel
