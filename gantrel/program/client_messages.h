#pragma once
// The client side of the bridge window: the registration chain and every
// message the bridge sends to another window (uploads to the registered
// clients, the status advise to the GUI window, notices to the
// communications window).
//
// Every such message is sent from the main thread. Called on another thread
// (the link's input thread, inside its port lock), PostRxBuffer, AdviseWindows
// and SendAppData copy the payload, hand it to the main loop and return at
// once; the main thread sends what was handed over in the order it was handed
// over, so a client sees an upload before the status advise its decoding
// caused. Nothing on the handing thread waits for a client.
//
// A window that does not answer a message within the platform's send
// time-out (alive, but its loop is stuck) is marked "not answering": later
// uploads, status advises and notices skip it instead of waiting the
// time-out again, so it delays the others once. The mark goes when the
// window shows life: it sends any request, registers again or unregisters.
// Without that, one message is tried again after kNotAnsweringRetryMs with
// the normal time-out; a window that answers it is taken back, one that does
// not stays marked for another interval. A permanently hung window therefore
// costs at most one send time-out per retry interval. A window that has gone
// fails at once and is never marked. The chain itself is unchanged by marks.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge_common/comms_log.h"
#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/windows.h"

namespace gantrel {

inline constexpr std::uint32_t kCodeUpload = 18;         // WM_COPYDATA code of an upload
inline constexpr std::uint32_t kCodeStatusAdvise = 4;    // WM_COPYDATA code of the status advise
inline constexpr std::uint32_t kCodeAppDataLow = 4111;   // low 16 bits of a notice's code
inline constexpr std::size_t kMaxHandOver = 1024;        // bytes copied for a hand-over
// How long a window that did not answer is skipped before one message is
// tried on it again.
inline constexpr std::int64_t kNotAnsweringRetryMs = 60000;

class CClientMessages {
 public:
  // Without a clock a window that did not answer is never retried; only a
  // sign of life takes it back.
  CClientMessages(hestara::platform::IWindowSystem& windows, const hestara::GantrelStringTable& strings,
                  hestara::platform::IClock* clock = nullptr);
  ~CClientMessages();
  CClientMessages(const CClientMessages&) = delete;
  CClientMessages& operator=(const CClientMessages&) = delete;

  // The bridge's own window (the sender of uploads and notices) and the
  // thread that runs the main loop (the constructing thread until set).
  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }
  void SetMainThread(std::thread::id id) { mainThread_ = id; }
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

  // Where the lines about windows that do not answer go (none: nowhere).
  void SetLog(ICommsLog* log) { log_ = log; }

  // The registration chain (main thread only). Registering again and
  // unregistering also take a window that did not answer back.
  void AddWindowToChain(hestara::platform::WindowHandle window);
  int RemoveWindowFromChain(hestara::platform::WindowHandle window);  // 1
  const std::vector<hestara::platform::WindowHandle>& Chain() const { return chain_; }
  void ClearChain();

  // Main thread: the window sent a request, so it answers again.
  void WindowSentRequest(hestara::platform::WindowHandle window);
  // Whether messages to the window are skipped because it did not answer.
  bool NotAnswering(hestara::platform::WindowHandle window) const { return notAnswering_.count(window) != 0; }

  // pbBuffer[0] is the count n, then the n bytes of one upload: code 18 with
  // n + 1 bytes to every window of the chain, in chain order. Returns 1.
  int PostRxBuffer(const std::uint8_t* pbBuffer);
  // Code 4 with 1024 bytes to the GUI window, sent with the given sender. 1.
  int AdviseWindows(hestara::platform::WindowHandle sender, const std::uint8_t* pbStatus);
  // Code uiID x 65536 + 4111 to the communications window: its reply, 0 when
  // there is no such window or when the notice was handed to the main thread.
  std::uint32_t SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize);

  // Main thread: sends everything handed over so far.
  void Flush();
  // Drops what was handed over and not yet sent (shutdown).
  void Discard();

 private:
  enum class Kind { kUpload, kAdvise, kAppData };
  struct Pending {
    Kind kind;
    hestara::platform::WindowHandle sender;
    std::uint32_t code;
    std::vector<std::uint8_t> bytes;
  };
  struct Queue {
    std::mutex lock;
    std::deque<Pending> items;
    bool bDraining = false;  // main thread only
  };

  void HandOver(Pending item);
  // Sends at once on the main thread (after what was handed over before),
  // else hands over. Returns the reply of a notice sent at once.
  std::uint32_t Deliver(Pending item);
  std::uint32_t Send(const Pending& item);
  // One copy-data to one window, unless it is marked as not answering and
  // its retry is not due (then kTimeout without a send). Marks a window that
  // times out and takes back one that answers its retry.
  hestara::platform::SendResult SendTo(hestara::platform::WindowHandle to, const Pending& item,
                                       std::uint32_t* reply);
  void TakeBack(hestara::platform::WindowHandle window, const char* why);
  std::int64_t NowMillis() const { return clock_ ? clock_->MonotonicMillis() : 0; }
  void Drain();

  hestara::platform::IWindowSystem& windows_;
  const hestara::GantrelStringTable& strings_;
  hestara::platform::WindowHandle mainWindow_ = 0;
  std::thread::id mainThread_;
  std::vector<hestara::platform::WindowHandle> chain_;
  hestara::platform::IClock* clock_;
  ICommsLog* log_ = nullptr;
  // Windows that did not answer, with the time their last send ended.
  std::map<hestara::platform::WindowHandle, std::int64_t> notAnswering_;
  // The sends under way (nested while a send serves requests), and whether
  // their receiver sent a request meanwhile: then it is alive, only slow.
  struct InFlight {
    hestara::platform::WindowHandle window;
    bool bHeard;
  };
  std::vector<InFlight> inFlight_;
  std::shared_ptr<Queue> queue_;  // the posted drains hold it weakly
};

}  // namespace gantrel
