#pragma once
// CPortHestara: the link to the interface. It owns the serial port, the command
// queue, the input and output threads, the 1 ms tick and the protocol engine.
//
// Locks, always in this order: the command lock (public operations), the port
// lock (engine, queue, writer flags, tick registration), CMsTimer's lock. The
// output thread's event lock and the trace are leaves. No lock is held while a
// thread is joined or the tick is stopped.
//
// A line that goes away: a read or write that fails outright means the device
// hung up or vanished (a tty fails for good then). The link traces
// kLineLostFormat, keeps its queue, closes the device and, on the input
// thread, opens the same port again after LinkTimings::iFailurePause and then
// every iReopenInterval until it opens on the device it had (a device that is
// not plausibly the same is refused by the serial layer, kLineNotTheSameFormat,
// and the link goes on waiting); it traces kLineBackFormat and sends
// the head command again from its first byte. Nothing runs the engine while
// the line is away, and both threads sleep.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gantrel/link/command_queue.h"
#include "gantrel/link/engine.h"
#include "gantrel/link/link_connections.h"
#include "gantrel/link/link_trace.h"
#include "gantrel/link/ms_timer.h"
#include "gantrel/link/port_table.h"
#include "platform/platform.h"

namespace gantrel {

// The platform services the link uses.
struct LinkPlatform {
  hestara::platform::ISerialPorts& serial;
  hestara::platform::IPeriodicTimer& tick;
  hestara::platform::IWindowSystem& windows;
  hestara::platform::IMessageBoxes& boxes;

  static LinkPlatform From(const hestara::platform::Platform& p) { return {p.serial, p.tick, p.windows, p.boxes}; }
};

// The link's own trace lines for a line that goes away and comes back:
// port name, device path, the reopen interval in ms / the number of attempts.
inline constexpr const char* kLineLostFormat = "Line lost: %s (%s) hung up or vanished; opening it again every %d ms";
inline constexpr const char* kLineBackFormat = "Line back: %s (%s) open again after %d attempts";
// A device at the lost line's path that is not plausibly the one it had (the
// serial layer's reason): port name, device path, reason. Traced when the
// reason changes; the link keeps trying.
inline constexpr const char* kLineNotTheSameFormat = "Line not taken back: %s (%s): %s; still waiting";

class CPortHestara : public ICommandQueue, private IEngineHost {
 public:
  // portTable: the process's port table, owned by the program. log may be null.
  CPortHestara(LinkPlatform platform, CPortTable& portTable, ICommsLog* log, LinkConnections connections,
               LinkTimings timings = {});
  ~CPortHestara() override;
  CPortHestara(const CPortHestara&) = delete;
  CPortHestara& operator=(const CPortHestara&) = delete;

  // Opens the port ("COM1".."COM8") and starts the threads. Acts only on a
  // never-opened link; on any other it returns kLinkOk and changes nothing.
  long OpenPort(const std::string& portName, hestara::platform::WindowHandle notificationWindow);
  // Ends the link for good: threads stopped, port restored and closed, queue
  // dropped, tick removed. Returns 0.
  long ClosePort();
  // Switches to another port; on failure the link stays closed (kLinkFail).
  long ReopenPort(const std::string& portName);

  // ICommandQueue. QueueMessage is type 0; only types 0, 1 and 3 queue.
  long QueueMessage(hestara::CCommand& request) override { return QueueMessage(request, 0); }
  long QueueMessage(hestara::CCommand& request, int iType);
  long QueueMessageFromEngine(hestara::CCommand& request) override;
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand> record) override;

  // Replaces the hand-overs (for collaborators made after the link, such as a
  // decoder that queues on it). Safe at any time: taken under the port lock.
  void SetConnections(const LinkConnections& connections);

  // The port whose table word a communications test marks (1..8).
  void SetPortNumber(int iPort);
  // The port probe and the validity check on the program's port table.
  void ProbePorts() { portTable_.Probe(platform_.serial); }
  bool IsValidPort(int n) const { return portTable_.IsValid(n); }

  // Observers (for the program's status and for tests).
  std::size_t QueueSize() const;
  int State() const;
  bool TickRegistered() const;
  bool ThreadsRunning() const { return inputThread_.joinable() || outputThread_.joinable(); }
  bool IsOpen() const;
  // The line went away and is not open again yet.
  bool LineLost() const;
  // Attempts to open a lost line again, since the link was made.
  int ReopenAttempts() const { return iReopenAttempts_.load(); }
  std::string PortName() const { return szPortName_; }

  // The communications log as the hand-overs of the receive path (the
  // decoder, the status store, the macros) should write to it: their lines
  // join the link's hold and so come after the byte that caused them.
  ICommsLog& HeldLog() { return trace_; }

 private:
  enum class OutputWake { kStop, kWriteRequest, kCommandRts };

  // IEngineHost
  void SetCommandRts() override;
  void PostTimeChange() override;
  void TimeoutArmed() override;

  bool OpenDevice(const std::string& portName);
  void StartThreads();
  void StopThreads();
  void UnregisterTick();
  void RegisterTick();  // port lock held
  // Every completed read or write restarts the idle countdown.
  void RestartIdle();
  int IdleCountdown() const;
  // The tick entry: the idle countdown and the time-outs counted down by the
  // milliseconds elapsed; asks for every millisecond while a time-out counts,
  // else for the rest of the idle countdown.
  std::uint32_t OnTick(std::uint32_t elapsedMs);
  void InputThread();
  void OutputThread();
  // True when the engine handed a byte to the writer.
  bool RunEngineFromReader(const std::uint8_t* pbReceived);
  OutputWake WaitOutputEvent();
  bool PauseOutput(int ms);  // false when stopped meanwhile
  bool PauseInput(int ms);
  void Activity(int icon);
  // The line went away: trace it once, restart the engine's line state and
  // wake the other thread out of its I/O. Port lock taken.
  void DeclareLineLost();
  // Input thread: closes the lost device, opens the port again until it
  // opens. False when the link stops meanwhile.
  bool ReconnectLine();
  bool InputStopping();
  bool OutputStopping();

  LinkPlatform platform_;
  CPortTable& portTable_;
  LinkConnections connections_;
  const LinkTimings timings_;
  LinkTrace trace_;

  std::mutex commandLock_;
  mutable std::recursive_mutex portLock_;

  // Under the port lock.
  CLinkEngine engine_;
  OutputMailbox writerMailbox_;  // the byte handed to the output thread
  bool bWriterIdle_ = true;
  bool bEngineCalledByWriter_ = false;
  std::uint32_t tickPosition_ = 0;

  // The idle countdown (a leaf lock): restarted by the threads, counted down
  // by the tick; a restart is charged from the restart on, not with the time
  // the tick slept before it.
  mutable std::mutex idleLock_;
  int iIdleCountdown_;
  bool bIdleRestarted_ = false;

  // The output thread's events (auto-reset) and the input stop.
  mutable std::mutex eventLock_;
  std::condition_variable outputEvent_;
  bool bOutputStop_ = false;
  bool bCommandRts_ = false;
  bool bWriteRequest_ = false;
  std::condition_variable inputEvent_;
  bool bInputStop_ = false;
  // The line: lost until the input thread has it open again; the output
  // thread writes only while it is up and says so (bWriting_), so the port
  // it writes on is not closed under it. port_ is replaced while the threads
  // run only by the input thread, holding the port lock and this lock.
  bool bLineLost_ = false;
  bool bWriting_ = false;
  std::atomic<int> iReopenAttempts_{0};

  // Changed only while the threads are stopped, under the command lock
  // (port_ also by the input thread when the line comes back, see above).
  bool bNeverOpened_ = true;
  std::unique_ptr<hestara::platform::ISerialPort> port_;
  std::string szPortName_;
  hestara::platform::WindowHandle notificationWindow_ = 0;
  std::thread inputThread_;
  std::thread outputThread_;

  // Last: destroyed (and so stopped) first, before anything a tick touches.
  CMsTimer msTimer_;
};

}  // namespace gantrel
