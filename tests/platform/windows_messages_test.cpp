// Registered message numbers and messages posted between window systems.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/registered_messages.h"
#include "platform/posix/posix_window_system.h"
#include "platform/posix/wire.h"

namespace fs = std::filesystem;
namespace wire = hestara::platform::posix::wire;
using namespace hestara::platform;

namespace {

// Window systems built from the same options_ share one runtime directory, so a test can create
// two and let one reach the other. The directory is new for each test, which keeps numbers and
// windows from carrying over.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random suffix keeps test programs running at the same time apart. The directory is named
    // here but not created.
    dir_ = fs::temp_directory_path() / ("hestara-msg-" + std::to_string(rd()));
    options_.runtimeDir = dir_.string();
    options_.trace = [](std::string_view) {};
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  PosixWindowOptions options_;
};

// Records posted messages and ends the loop with code 0 once want of them have come; the timer
// ends it with 1. Run's result therefore tells a full delivery from a time-out.
class Receiver : public IWindowHandler {
 public:
  explicit Receiver(IWindowSystem& ws) : ws_(ws) {}
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnPostedMessage(std::uint32_t m, std::uint32_t w, std::uint32_t l) override {
    got.push_back({m, w, l});
    if (got.size() == want) ws_.Quit(0);
  }
  void OnTimer(std::uint32_t) override { ws_.Quit(1); }
  IWindowSystem& ws_;
  std::size_t want = 0;
  std::vector<std::array<std::uint32_t, 3>> got;
};

TEST_F(MessagesTest, NamesGetOneNumberForEveryWindowSystemWithoutRegardToCase) {
  auto a = CreatePosixWindowSystem(options_);
  auto b = CreatePosixWindowSystem(options_);
  const std::uint32_t comms = a->RegisterMessage("ZORV_COMMS");
  EXPECT_GE(comms, kFirstRegisteredMessage);
  EXPECT_LE(comms, kLastRegisteredMessage);
  EXPECT_EQ(b->RegisterMessage("zorv_comms"), comms);
  const std::uint32_t other = b->RegisterMessage("TaskbarCreated");
  EXPECT_NE(other, comms);
  EXPECT_EQ(a->RegisterMessage("TASKBARCREATED"), other);
  EXPECT_EQ(a->RegisteredMessageName(comms), "ZORV_COMMS");  // as first registered
  EXPECT_EQ(a->RegisteredMessageName(0x1234), "");
  // The table keeps one name per line, so a name with a line break would read back as two lines.
  // The others are an empty name and one of 256 characters; 0 is the answer for a refused name.
  for (const std::string& bad : {std::string(), std::string(256, 'x'), std::string("a\nb")}) {
    EXPECT_EQ(a->RegisterMessage(bad), 0u) << bad.size();
  }
}

TEST_F(MessagesTest, ATornOrForeignLineInTheTableIsSkippedAndNumbersStayUnique) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all);
  // Two good entries, c000 and c005, stand around a line without a number, and the last entry
  // breaks off after c00 with no line end.
  std::ofstream(dir_ / hestara::platform::posix::kMessageTableName) << "c000 FIRST\ngarbage\nc005 FIFTH\nc00";
  fs::permissions(dir_ / hestara::platform::posix::kMessageTableName, fs::perms::owner_read | fs::perms::owner_write);
  auto ws = CreatePosixWindowSystem(options_);
  EXPECT_EQ(ws->RegisterMessage("first"), 0xC000u);
  EXPECT_EQ(ws->RegisterMessage("fifth"), 0xC005u);
  // New numbers go on from the highest one in the table, not into the gap: after 0xC005 comes
  // 0xC006, though 0xC001 is free.
  EXPECT_EQ(ws->RegisterMessage("new"), 0xC006u);
  EXPECT_EQ(ws->RegisterMessage("newer"), 0xC007u);
}

TEST_F(MessagesTest, RegisteringFromManyThreadsAtOnceAgrees) {
  // Each thread writes just its own element and the vector keeps its size, so no lock is needed;
  // the values are read after the joins.
  std::vector<std::uint32_t> numbers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    threads.emplace_back([&, i] {
      auto ws = CreatePosixWindowSystem(options_);
      numbers[i] = ws->RegisterMessage(i % 2 ? "Name-A" : "NAME-B");
    });
  }
  for (auto& t : threads) t.join();
  // Even indexes registered NAME-B and odd ones Name-A, so 2, 4 and 6 are compared with 0, and 3,
  // 5 and 7 with 1.
  for (std::size_t i = 2; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i % 2]);
  EXPECT_NE(numbers[0], numbers[1]);
  EXPECT_NE(numbers[0], 0u);
}

TEST_F(MessagesTest, MessagesPostedFromAnotherWindowSystemArriveInOrderOnTheLoop) {
  auto receiving = CreatePosixWindowSystem(options_);
  auto sending = CreatePosixWindowSystem(options_);
  Receiver receiver(*receiving);
  receiver.want = 50;
  const WindowHandle w = receiving->OpenWindow("R", "receiver", receiver);
  ASSERT_NE(w, 0u);
  const std::uint32_t m = sending->RegisterMessage("ZORV_COMMS");
  // The posts go out before Run starts, so they have to wait for the loop. wParam counts up to
  // show the order, and lParam counts down from the top to show that 32 bits survive: the last
  // post carries 49 and 0xFFFFFFCE.
  for (std::uint32_t i = 0; i < receiver.want; ++i) {
    ASSERT_EQ(sending->PostWindowMessage(w, m, i, 0xFFFFFFFF - i), SendResult::kOk);
  }
  receiving->SetTimer(w, 1, 30000);  // a guard: the loop ends even if posts were lost
  receiving->Run();
  // This must stop the test on a shortfall, or the loop below would index past the end of got.
  ASSERT_EQ(receiver.got.size(), receiver.want);
  for (std::uint32_t i = 0; i < receiver.want; ++i) {
    EXPECT_EQ(receiver.got[i], (std::array<std::uint32_t, 3>{m, i, 0xFFFFFFFF - i}));
  }
  receiving->DestroyWindow(w);
  EXPECT_EQ(sending->PostWindowMessage(w, m, 1, 0), SendResult::kNoWindow);
}

TEST(WireMessageTest, PostedMessageFrameRoundTripsAndAWrongLengthIsMalformed) {
  const auto frame = wire::EncodePostMessage(0x00f20400, 0xC001, 1, 2);
  EXPECT_EQ(frame.size(), 12u + 16u);
  EXPECT_EQ(frame[4], 8);
  wire::FrameReader r;
  std::size_t used = 0;
  ASSERT_EQ(r.Feed(frame, &used), wire::FrameReader::State::kComplete);
  std::string error;
  const auto req = wire::DecodeRequest(r.kind(), r.payload(), &error);
  ASSERT_TRUE(req) << error;
  EXPECT_EQ(req->kind, wire::Kind::kPostMessage);
  EXPECT_EQ(req->to, 0x00f20400u);
  EXPECT_EQ(req->message, 0xC001u);
  EXPECT_EQ(req->wParam, 1u);
  EXPECT_EQ(req->lParam, 2u);
  // The payload without its last byte is 15 bytes long, one short of the four fixed numbers.
  const std::vector<std::uint8_t> shortPayload(frame.begin() + 12, frame.end() - 1);
  EXPECT_FALSE(wire::DecodeRequest(8, shortPayload, &error));
  EXPECT_EQ(wire::MaxPayload(8), 16u + kMaxPostedText);
}

TEST(WireMessageTest, APostedMessageCarriesATextOfAtMost255Bytes) {
  const auto frame = wire::EncodePostMessage(0x00f20400, 0x0219, 0x8000, 0, "Acme");
  std::string error;
  const auto req = wire::DecodeRequest(8, std::span(frame).subspan(12), &error);
  ASSERT_TRUE(req) << error;
  EXPECT_EQ(std::string(req->data.begin(), req->data.end()), "Acme");
  EXPECT_EQ(req->wParam, 0x8000u);
  // The encoder builds this frame without complaint; the limit is enforced on decoding, where 256
  // bytes of text are one too many.
  auto tooLong = wire::EncodePostMessage(1, 2, 3, 4, std::string(kMaxPostedText + 1, 'x'));
  EXPECT_FALSE(wire::DecodeRequest(8, std::span(tooLong).subspan(12), &error));
}

// Keeps the texts beside the messages they came with. A text is passed on to OnPostedMessage as
// well, so want counts both sorts of post.
class TextReceiver : public Receiver {
 public:
  using Receiver::Receiver;
  void OnPostedText(std::uint32_t m, std::uint32_t w, std::uint32_t l, std::string_view text) override {
    texts.emplace_back(text);
    OnPostedMessage(m, w, l);
  }
  std::vector<std::string> texts;
};

TEST_F(MessagesTest, APostedTextArrivesWithItsMessageFromAnotherWindowSystemAndLocally) {
  auto receiving = CreatePosixWindowSystem(options_);
  auto sending = CreatePosixWindowSystem(options_);
  TextReceiver rx(*receiving);
  const WindowHandle w = receiving->OpenWindow("C", "T", rx);
  ASSERT_NE(w, 0u);
  rx.want = 3;
  ASSERT_EQ(sending->PostWindowText(w, 0x0219, 0x8000, 0, "Acme Receivers"), SendResult::kOk);
  ASSERT_EQ(sending->PostWindowMessage(w, 0x0219, 0x8004, 0), SendResult::kOk);  // no text: the plain message
  ASSERT_EQ(receiving->PostWindowText(w, 0x0219, 0x8004, 0, "local"), SendResult::kOk);
  // One byte over the limit is refused at the sender, so this post is not among the three that
  // want waits for.
  EXPECT_EQ(sending->PostWindowText(w, 0x0219, 0x8004, 0, std::string(kMaxPostedText + 1, 'x')),
            SendResult::kFailed);
  receiving->SetTimer(w, 1, 10000);  // a bound, never reached in a healthy run
  EXPECT_EQ(receiving->Run(), 0);
  EXPECT_EQ(rx.texts, (std::vector<std::string>{"Acme Receivers", "local"}));
  ASSERT_EQ(rx.got.size(), 3u);
  EXPECT_EQ(rx.got[1][1], 0x8004u);
}

}  // namespace

// Copy-data to several windows side by side: each gets it before any reply
// is waited for, and a window that does not answer costs one time-out for all.
namespace {

class Answering : public IWindowHandler {
 public:
  std::function<std::uint32_t(std::span<const std::uint8_t>)> answer;
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    codes.push_back(code);
    return answer ? answer(data) : 1;
  }
  std::vector<std::uint32_t> codes;
};

}  // namespace

TEST_F(MessagesTest, CopyDataToEachReachesEveryWindowBeforeAnyReplyIsWaitedFor) {
  options_.sendTimeoutMs = 3000;
  auto first = CreatePosixWindowSystem(options_);
  auto second = CreatePosixWindowSystem(options_);
  auto stuck = CreatePosixWindowSystem(options_);
  auto sending = CreatePosixWindowSystem(options_);
  std::mutex mu;
  std::condition_variable cv;
  bool secondGotIt = false;
  bool release = false;
  Answering waiter;  // answers 9 only once the second window has had the message
  waiter.answer = [&](std::span<const std::uint8_t>) -> std::uint32_t {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(2), [&] { return secondGotIt; }) ? 9 : 0;
  };
  Answering other;
  other.answer = [&](std::span<const std::uint8_t> data) -> std::uint32_t {
    {
      std::lock_guard lock(mu);
      secondGotIt = true;
    }
    cv.notify_all();
    return static_cast<std::uint32_t>(data.size());
  };
  Answering hung;  // its loop does not come back within the send time-out
  hung.answer = [&](std::span<const std::uint8_t>) -> std::uint32_t {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    return 5;
  };
  Answering own;  // a window of the sending process itself
  own.answer = [](std::span<const std::uint8_t>) -> std::uint32_t { return 11; };
  const WindowHandle a = first->OpenWindow("R", "first", waiter);
  const WindowHandle b = second->OpenWindow("R", "second", other);
  const WindowHandle h = stuck->OpenWindow("R", "hung", hung);
  const WindowHandle self = sending->OpenWindow("S", "sender", own);
  const WindowHandle gone = second->OpenWindow("R", "gone", other);
  second->DestroyWindow(gone);
  ASSERT_TRUE(a && b && h && self);
  std::thread l1([&] { first->Run(); });
  std::thread l2([&] { second->Run(); });
  std::thread l3([&] { stuck->Run(); });

  const std::vector<std::uint8_t> data{3, 0x00, 0x66, 0x62};
  std::vector<SendResult> results;
  std::vector<std::uint32_t> replies;
  const std::vector<WindowHandle> to{a, h, gone, b, self};
  sending->Post([&] {  // from the sender's loop, as a bridge sends
    sending->SendCopyDataToEach(to, self, 18, data, &results, &replies);
    sending->Quit(0);
  });
  sending->Run();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(results.size(), to.size());
  ASSERT_EQ(replies.size(), to.size());
  EXPECT_EQ(results[0], SendResult::kOk);
  EXPECT_EQ(replies[0], 9u);  // the second window had it while the first still waited
  EXPECT_EQ(results[1], SendResult::kTimeout);
  EXPECT_EQ(replies[1], 0u);
  EXPECT_EQ(results[2], SendResult::kNoWindow);
  EXPECT_EQ(results[3], SendResult::kOk);
  EXPECT_EQ(replies[3], 4u);
  EXPECT_EQ(results[4], SendResult::kOk);
  EXPECT_EQ(replies[4], 11u);
  EXPECT_EQ(waiter.codes, (std::vector<std::uint32_t>{18}));
  EXPECT_EQ(other.codes, (std::vector<std::uint32_t>{18}));  // once each
  EXPECT_EQ(own.codes, (std::vector<std::uint32_t>{18}));

  first->Quit(0);
  second->Quit(0);
  stuck->Quit(0);
  l1.join();
  l2.join();
  l3.join();
}

// Few windows are waited for in one poll(), many in an epoll set, on both
// sides: at either count every window gets each message once and in order,
// each reply comes back at its window's index, and a window that has gone or
// whose loop does not run is told apart from those that answer.
TEST_F(MessagesTest, CopyDataToEachMatchesEveryReplyToItsWindowAtAnyCount) {
  options_.sendTimeoutMs = 1000;
  for (const std::size_t count : {std::size_t{3}, std::size_t{40}}) {
    SCOPED_TRACE(count);
    auto receiving = CreatePosixWindowSystem(options_);
    auto stuck = CreatePosixWindowSystem(options_);  // its loop never runs
    auto sending = CreatePosixWindowSystem(options_);
    std::vector<std::vector<std::vector<std::uint8_t>>> got(count);
    std::vector<std::unique_ptr<Answering>> handlers;
    std::vector<WindowHandle> to;
    for (std::size_t i = 0; i < count; ++i) {
      handlers.push_back(std::make_unique<Answering>());
      handlers.back()->answer = [&got, i](std::span<const std::uint8_t> data) -> std::uint32_t {
        got[i].emplace_back(data.begin(), data.end());
        return static_cast<std::uint32_t>(100 + i);
      };
      to.push_back(receiving->OpenWindow("R", "client " + std::to_string(i), *handlers.back()));
      ASSERT_NE(to.back(), 0u);
    }
    Answering never;
    const WindowHandle hung = stuck->OpenWindow("R", "hung", never);
    const WindowHandle gone = receiving->OpenWindow("R", "gone", never);
    receiving->DestroyWindow(gone);
    ASSERT_NE(hung, 0u);
    const std::size_t hungAt = 1;
    const std::size_t goneAt = count / 2 + 1;
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(hungAt), hung);
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(goneAt), gone);
    const WindowHandle self = sending->OpenWindow("S", "sender", never);
    std::thread loop([&] { receiving->Run(); });

    const std::vector<std::vector<std::uint8_t>> messages{{3, 0x00, 0x66, 0x62}, {3, 0x00, 0x66, 0x63}};
    std::vector<std::vector<SendResult>> results(messages.size());
    std::vector<std::vector<std::uint32_t>> replies(messages.size());
    sending->Post([&] {
      for (std::size_t m = 0; m < messages.size(); ++m) {
        sending->SendCopyDataToEach(to, self, 18, messages[m], &results[m], &replies[m]);
      }
      sending->Quit(0);
    });
    sending->Run();
    receiving->Quit(0);
    loop.join();

    for (std::size_t m = 0; m < messages.size(); ++m) {
      ASSERT_EQ(results[m].size(), to.size());
      std::size_t client = 0;
      for (std::size_t k = 0; k < to.size(); ++k) {
        if (k == hungAt) {
          EXPECT_EQ(results[m][k], SendResult::kTimeout) << k;
        } else if (k == goneAt) {
          EXPECT_EQ(results[m][k], SendResult::kNoWindow) << k;
        } else {
          EXPECT_EQ(results[m][k], SendResult::kOk) << k;
          EXPECT_EQ(replies[m][k], 100 + client) << k;
          ++client;
        }
      }
      EXPECT_EQ(client, count);
    }
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(got[i], messages) << i;
    EXPECT_TRUE(never.codes.empty());
  }
}
