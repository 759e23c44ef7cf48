#pragma once
// Every message a bridge sends to another window: uploads (code 18) to the
// registered clients, the status advise (code 4), notices to the
// communications window. Both bridges use this sender; what differs between
// them is a rule given at construction (ClientSenderRules): who receives the
// status advise, and whether a registered window that answers it with 0
// leaves the chain.
//
// The registration chain: client windows in order of registration, each at
// most once, never the handle 0, no upper limit. A window that ends without
// unregistering stays in it; sending to it fails at once and costs nothing.
//
// Every message is sent from the main thread. Called on another thread (the
// serial bridge's input thread, inside its port lock), PostRxBuffer,
// AdviseWindows and SendAppData copy the payload, hand it to the main loop
// and return at once; the main thread sends what was handed over in the order
// it was handed over, so a client sees an upload before the status advise
// its decoding caused. Nothing on the handing thread waits for a client. A
// bridge that runs on one thread never hands over.
//
// Uploads, and under the chain rule the status advise, go to all the
// windows side by side (the platform's SendCopyDataToEach): each one has its
// message before any reply is waited for, and the main thread waits for the
// replies together, serving requests meanwhile, so a slow window holds up
// nobody else's delivery. Each message is done (every window answered or
// timed out) before the next one goes, so every window sees them in order.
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
// fails at once and is never marked. Marks never change the chain: a send
// that timed out or failed is no answer, so it never unregisters a window
// (only a real reply of 0 to the status advise does, under that rule).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/window_system.h"

namespace bridge_common {

inline constexpr std::uint32_t kCodeUpload = 18;         // WM_COPYDATA code of an upload
inline constexpr std::uint32_t kCodeStatusAdvise = 4;    // WM_COPYDATA code of the status advise
inline constexpr std::uint32_t kCodeAppDataLow = 4111;   // low 16 bits of a notice's code
inline constexpr std::size_t kMaxNoticeBytes = 1024;     // a notice carries at most this many bytes
// How long a window that did not answer is skipped before one message is
// tried on it again.
inline constexpr std::int64_t kNotAnsweringRetryMs = 60000;

struct ClientSenderRules {
  enum class AdviseTo {
    kGuiWindow,  // the window of class 4157 "ZorvGUIClass", registered or not
    kChain,      // the registered windows (all, or the one asked for)
  };
  AdviseTo adviseTo = AdviseTo::kGuiWindow;
  // A registered window that answers the status advise with 0 in the low 16
  // bits of its reply leaves the chain at the end of that advise.
  bool bZeroAdviseReplyUnregisters = false;
};

class CClientSender {
 public:
  using WindowHandle = hestara::platform::WindowHandle;
  // Where the sender's own lines go (windows that do not answer, windows
  // that left the chain); none: nowhere.
  using LineSink = std::function<void(std::string_view)>;

  // Without a clock a window that did not answer is never retried; only a
  // sign of life takes it back.
  CClientSender(hestara::platform::IWindowSystem& windows, const hestara::StringTable& strings,
                hestara::platform::IClock* clock, ClientSenderRules rules);
  ~CClientSender();
  CClientSender(const CClientSender&) = delete;
  CClientSender& operator=(const CClientSender&) = delete;

  // The bridge's own window (the sender of uploads and notices) and the
  // thread that runs the main loop (the constructing thread until set).
  void SetMainWindow(WindowHandle window) { mainWindow_ = window; }
  WindowHandle MainWindow() const { return mainWindow_; }
  void SetMainThread(std::thread::id id) { mainThread_ = id; }
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }
  void SetLineSink(LineSink sink) { sink_ = std::move(sink); }

  // The registration chain (main thread only). Registering again and
  // unregistering also take a window that did not answer back. Add: whether
  // it was added (not when already in, never 0); Remove: whether it was in.
  bool AddWindowToChain(WindowHandle window);
  bool RemoveWindowFromChain(WindowHandle window);
  const std::vector<WindowHandle>& Chain() const { return chain_; }
  void ClearChain();

  // Main thread: the window sent a request, so it answers again.
  void WindowSentRequest(WindowHandle window);
  // Whether messages to the window are skipped because it did not answer.
  bool NotAnswering(WindowHandle window) const { return notAnswering_.count(window) != 0; }

  // pbBuffer[0] is the count n, then the n bytes of one upload: code 18 with
  // n + 1 bytes to every window of the chain, in chain order. Returns whether
  // the chain held a window.
  bool PostRxBuffer(const std::uint8_t* pbBuffer);
  // Code 4 with the status bytes, sent with the given sender as wParam, to
  // the recipients of the rule. Under the chain rule only is the one window
  // advised when given (nothing when it is not registered). Returns whether
  // there was a recipient to try: the GUI rule always true, the chain rule
  // whether the chain held a window.
  bool AdviseWindows(WindowHandle sender, std::span<const std::uint8_t> status, WindowHandle only = 0);
  // Code uiID x 65536 + 4111 to the communications window (class 4158, title
  // 4161): its reply, 0 when there is no such window, it did not answer, or
  // the notice was handed to the main thread.
  std::uint32_t SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize);

  // Main thread: sends everything handed over so far.
  void Flush();
  // Drops what was handed over and not yet sent (shutdown).
  void Discard();

 private:
  enum class Kind { kUpload, kAdvise, kAppData };
  struct Pending {
    Kind kind;
    WindowHandle sender;
    std::uint32_t code;
    std::vector<std::uint8_t> bytes;
    WindowHandle only = 0;  // the advise's one recipient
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
  void AdviseChain(const Pending& item);
  // One copy-data to one window, unless it is marked as not answering and
  // its retry is not due (then kTimeout without a send). Marks a window that
  // times out and takes back one that answers its retry.
  hestara::platform::SendResult SendTo(WindowHandle to, const Pending& item, std::uint32_t* reply);
  // The same to several windows side by side (the platform's
  // SendCopyDataToEach): each one's result and reply at its index. The
  // marks and the taking back work for each window as in SendTo.
  void SendToEach(const std::vector<WindowHandle>& to, const Pending& item,
                  std::vector<hestara::platform::SendResult>* results, std::vector<std::uint32_t>* replies);
  // After a send to the window that began at started: marks it when it
  // timed out, takes it back when it answered a retry. bHeard: it sent a
  // request meanwhile (alive, already taken back).
  void NoteSendResult(WindowHandle to, hestara::platform::SendResult result, bool bRetry, bool bHeard,
                      std::int64_t started);
  void TakeBack(WindowHandle window, const char* why);
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::int64_t NowMillis() const { return clock_ ? clock_->MonotonicMillis() : 0; }
  void Drain();

  hestara::platform::IWindowSystem& windows_;
  const hestara::StringTable& strings_;
  hestara::platform::IClock* clock_;
  ClientSenderRules rules_;
  WindowHandle mainWindow_ = 0;
  std::thread::id mainThread_;
  std::vector<WindowHandle> chain_;
  LineSink sink_;
  // Windows that did not answer, with the time their last send ended.
  std::map<WindowHandle, std::int64_t> notAnswering_;
  // The sends under way (nested while a send serves requests), and whether
  // their receiver sent a request meanwhile: then it is alive, only slow.
  struct InFlight {
    WindowHandle window;
    bool bHeard;
  };
  std::vector<InFlight> inFlight_;
  std::shared_ptr<Queue> queue_;  // the posted drains hold it weakly
};

}  // namespace bridge_common
