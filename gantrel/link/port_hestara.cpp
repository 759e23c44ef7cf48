#include "gantrel/link/port_hestara.h"

#include <chrono>

#include "hestara/protocol/debug_check.h"

namespace gantrel {

using hestara::CCommand;
using hestara::CPortCommand;
using hestara::platform::SerialIo;

namespace {
constexpr std::size_t kMaxPortName = 9;
}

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
  if (!bNeverOpened_) return S_OK;
  bNeverOpened_ = false;
  notificationWindow_ = notificationWindow;
  msTimer_.Initialise(timings_.iTimerRunOut);
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    tickPosition_ = 0;
  }
  if (!OpenDevice(portName)) return E_FAIL;
  if (!port_->ApplyLineSettings()) return S_OK;  // the port stays open, without threads
  StartThreads();
  return S_OK;
}

bool CPortHestara::OpenDevice(const std::string& portName) {
  hestara::platform::SerialOpenError error = hestara::platform::SerialOpenError::kNone;
  auto port = platform_.serial.Open(portName, &error);
  if (!port) {
    // "Unable to get Com port! ..." / "ERROR"
    platform_.ui.MessageBox(trace_.Get(4198), trace_.Get(4213));
    return false;
  }
  szPortName_ = portName.substr(0, kMaxPortName);
  trace_.Format(4212, szPortName_.c_str());  // "Open %s port"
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
  }
  inputThread_ = std::thread([this] { InputThread(); });
  outputThread_ = std::thread([this] { OutputThread(); });
}

void CPortHestara::StopThreads() {
  if (outputThread_.joinable()) {
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      std::lock_guard<std::mutex> events(eventLock_);
      bOutputStop_ = true;
    }
    outputEvent_.notify_all();
    if (port_) port_->StopWrite();
    outputThread_.join();
  }
  if (inputThread_.joinable()) {
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      std::lock_guard<std::mutex> events(eventLock_);
      bInputStop_ = true;
    }
    inputEvent_.notify_all();
    if (port_) port_->StopRead();
    inputThread_.join();
  }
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
    trace_.Format(4211, szPortName_.c_str());  // "Close %s port"
    port_.reset();
  }
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    engine_.DropQueue();
  }
  bNeverOpened_ = false;
  if (!OpenDevice(portName)) return E_FAIL;
  msTimer_.Initialise(timings_.iTimerRunOut);
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    tickPosition_ = 0;
    engine_.Reset();
    RestartIdle();
  }
  if (port_->ApplyLineSettings()) StartThreads();
  return S_OK;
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
  return S_OK;
}

long CPortHestara::QueueMessageFromEngine(CCommand& request) {
  {
    std::lock_guard<std::recursive_mutex> port(portLock_);  // already held by the engine's thread
    engine_.AppendRequest(request);
  }
  request.bCommand = hestara::kCmdNone;
  return S_OK;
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
  tickPosition_ = msTimer_.Add([this] { OnTick(); });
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

void CPortHestara::OnTick() {
  if (iIdleCountdown_.fetch_sub(1) - 1 < 0) {
    std::lock_guard<std::recursive_mutex> port(portLock_);
    // A byte may have restarted the countdown meanwhile.
    if (tickPosition_ != 0 && iIdleCountdown_.load() < 0) {
      msTimer_.Remove(tickPosition_);
      tickPosition_ = 0;
    }
    return;
  }
  if (engine_.Tick()) SetCommandRts();
}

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

CPortHestara::OutputWake CPortHestara::WaitOutputEvent() {
  std::unique_lock<std::mutex> events(eventLock_);
  outputEvent_.wait(events, [this] { return bOutputStop_ || bCommandRts_ || bWriteRequest_; });
  if (bOutputStop_) return OutputWake::kStop;
  if (bCommandRts_) {
    bCommandRts_ = false;
    return OutputWake::kCommandRts;
  }
  bWriteRequest_ = false;
  return OutputWake::kWriteRequest;
}

void CPortHestara::RunEngineFromReader(const std::uint8_t* pbReceived) {
  std::lock_guard<std::recursive_mutex> port(portLock_);
  OutputMailbox out;
  engine_.ProcessCommsByte(pbReceived, out, bWriterIdle_, false);
  if (!out.bReady) return;
  // The writer was idle, so its mailbox is empty; it is busy from now on.
  hestara::DebugCheck(!writerMailbox_.bReady, "!writerMailbox_.bReady");
  writerMailbox_ = out;
  bWriterIdle_ = false;
  {
    std::lock_guard<std::mutex> events(eventLock_);
    bWriteRequest_ = true;
  }
  outputEvent_.notify_all();
}

void CPortHestara::InputThread() {
  for (;;) {
    trace_.Line(4214);  // "Input Thread: Enter WAIT State....ZZZZ"
    std::uint8_t byte = 0;
    const SerialIo result = port_->ReadByte(byte);
    if (result == SerialIo::kStopped) break;
    const bool bRead = result == SerialIo::kOk;
    if (bRead) {
      Activity(kTrayReceiving);
    } else {
      trace_.Line(4215);  // "Input Thread: Unknown problem encountered"
      if (!PauseInput(timings_.iFailurePause)) break;
    }
    RestartIdle();
    {
      std::lock_guard<std::recursive_mutex> port(portLock_);
      RegisterTick();
    }
    RunEngineFromReader(bRead ? &byte : nullptr);
  }
}

void CPortHestara::OutputThread() {
  if (!PauseOutput(timings_.iWriterStartDelay)) return;
  bool bPending = false;
  for (;;) {
    if (!bPending) {
      trace_.Line(4216);  // "Output Thread: Entering Primary Wait State...zzzzz"
      int size = 0;
      {
        std::lock_guard<std::recursive_mutex> port(portLock_);
        size = static_cast<int>(engine_.QueueSize());
        if (!writerMailbox_.bReady) bWriterIdle_ = true;
      }
      trace_.Format(4217, size);  // "Output Thread: Size of Queue = %d"
      trace_.Separator();
      const OutputWake wake = WaitOutputEvent();
      if (wake == OutputWake::kStop) break;
      if (wake == OutputWake::kCommandRts) {
        trace_.Line(4218);  // "Output Thread: awakened due to Command RTS event"
      } else {
        bPending = true;
      }
    }
    if (bPending) {
      bPending = false;
      std::uint8_t byte = 0;
      bool bHave = false;
      {
        std::lock_guard<std::recursive_mutex> port(portLock_);
        bHave = writerMailbox_.bReady;
        byte = writerMailbox_.byte;
        writerMailbox_.bReady = false;
        if (bHave) bWriterIdle_ = false;
      }
      if (bHave) {
        trace_.Line(4219);  // "Output Thread: have data to write"
        Activity(kTrayTransmitting);
        trace_.Line(4220);  // "Output Thread: IsPending, entering async wait state...zzzz"
        const SerialIo result = port_->WriteByte(byte);
        if (result == SerialIo::kStopped) break;
        if (result == SerialIo::kOk) {
          trace_.Format(4221, static_cast<unsigned>(byte));  // "Output Thread: output data = %02X "
        } else {
          trace_.Line(4222);  // "Output Thread: Unknown problem encountered"
          {
            // The byte did not go out: it is written again after the pause.
            std::lock_guard<std::recursive_mutex> port(portLock_);
            writerMailbox_ = {byte, true};
          }
          if (!PauseOutput(timings_.iFailurePause)) break;
        }
      }
    }
    RestartIdle();
    std::lock_guard<std::recursive_mutex> port(portLock_);
    RegisterTick();
    if (writerMailbox_.bReady) {  // a byte handed over (or one to write again)
      bPending = true;
      continue;
    }
    bEngineCalledByWriter_ = true;
    OutputMailbox out;
    engine_.ProcessCommsByte(nullptr, out, bWriterIdle_, true);
    bEngineCalledByWriter_ = false;
    if (out.bReady) {
      writerMailbox_ = out;
      bWriterIdle_ = false;
      bPending = true;
    } else {
      bWriterIdle_ = true;
    }
  }
}

}  // namespace gantrel
