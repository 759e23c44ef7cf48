// The user-interface service on the loopback address, with fakes behind it:
// each request of the page becomes a posted command or a job, bad requests
// are refused without anything reaching the program, and the event streams
// follow the changes and end when the service stops.
#include "platform/posix/web_ui.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/platform_factory.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/wait.h"
#include "tests/support/page_connections.h"

namespace hestara::platform::posix {
namespace {

using fakes::FakeWindowSystem;
using fakes::WaitFor;

using test_support::ConnectLoopback;
using test_support::HeldConnections;

TEST(WebUiChecks, HostHeaderMustNameThisMachine) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},         {"127.0.0.1:8080", true},      {"localhost:1", true},
      {"LocalHost", true},         {"[::1]", true},               {"[::1]:5000", true},
      {"", false},                 {"evil.example", false},       {"evil.example:8080", false},
      {"127.0.0.1.evil.com", false}, {"localhost.evil.com", false}, {"127.0.0.1:80x", false},
      {"[::1]x", false},           {"[::1", false},               {"127.0.0.2", false},
      {"localhost:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(WebUiChecks, CookieAndSecretComparison) {
  EXPECT_EQ(CookieValue("a=1; gantrel_ui=abc; b=2", "gantrel_ui"), "abc");
  EXPECT_EQ(CookieValue("gantrel_ui=abc", "gantrel_ui"), "abc");
  // The name must match from its first character to the equals sign; a longer name that ends or
  // begins with it is another cookie.
  EXPECT_EQ(CookieValue("xgantrel_ui=abc", "gantrel_ui"), std::nullopt);
  EXPECT_EQ(CookieValue("gantrel_uix=abc", "gantrel_ui"), std::nullopt);
  EXPECT_EQ(CookieValue("", "gantrel_ui"), std::nullopt);
  EXPECT_TRUE(SameSecret("abcd", "abcd"));
  EXPECT_FALSE(SameSecret("abcd", "abce"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  // Two empty texts are equal but still no match, so a secret that was never set lets nobody in.
  EXPECT_FALSE(SameSecret("", ""));
}

TEST(WebUiModel, AStreamBehindTheKeptChangesGetsTheWholeStateAgain) {
  UiModel model;
  std::uint64_t cursor = 0;
  // Reading the state also moves the cursor to the present, so the waits below report only what
  // changes afterwards.
  model.State(&cursor);
  model.AddLine("first");
  bool stopped = false;
  EXPECT_THAT(model.Wait(&cursor, std::chrono::milliseconds(0), &stopped), testing::HasSubstr("\"first\""));
  // The wait before moved the cursor past the line, so the same change is not told twice; with no
  // time to wait, nothing new is an empty text.
  EXPECT_EQ(model.Wait(&cursor, std::chrono::milliseconds(0), &stopped), "");
  // Ten more lines than the events that are kept: the oldest ones after the cursor are dropped,
  // and a stream sent only the rest would miss lines without knowing it.
  for (std::size_t i = 0; i < UiModel::kMaxEvents + 10; ++i) model.AddLine("line " + std::to_string(i));
  const std::string again = model.Wait(&cursor, std::chrono::milliseconds(0), &stopped);
  EXPECT_THAT(again, testing::HasSubstr("\"kind\":\"state\""));
  // The list itself is bounded as the debug window's is.
  EXPECT_THAT(again, testing::Not(testing::HasSubstr("\"line 0\"")));
  EXPECT_EQ(model.Wait(&cursor, std::chrono::milliseconds(0), &stopped), "");
  // Status changes carry the whole table: their kept data is held to its
  // bytes, and a stream behind them gets the whole state again.
  std::vector<std::uint8_t> rows(UiModel::kStatusBytes, 0);
  // 2000 whole tables go in while the cursor stands still, so the limit on bytes has to drop
  // events.
  for (std::size_t i = 0; i < 2000; ++i) {
    rows[i % rows.size()] = static_cast<std::uint8_t>(i);
    model.SetStatus(rows);
  }
  EXPECT_LE(model.KeptEventBytes(), UiModel::kMaxEventBytes);
  // The lower bound shows that the data is held near its limit; a model that kept nothing at all
  // would pass the check above.
  EXPECT_GT(model.KeptEventBytes(), UiModel::kMaxEventBytes / 2);
  EXPECT_THAT(model.Wait(&cursor, std::chrono::milliseconds(0), &stopped), testing::HasSubstr("\"kind\":\"state\""));
  // Message boxes that nobody dismisses do not pile up.
  for (std::uint32_t i = 0; i < UiModel::kMaxNotices + 5; ++i) model.AddNotice({0x80000000u + i, "c", "t", 0, true});
  // The ids run from 0x80000000 to 0x80000000 + kMaxNotices + 4, five more than fit, so the first
  // is gone and the last is still there.
  EXPECT_FALSE(model.FindNotice(0x80000000u));
  EXPECT_TRUE(model.FindNotice(0x80000000u + UiModel::kMaxNotices + 4));
  model.Stop();
  // Once stopped, a wait reports the stop instead of sitting out its 20 seconds.
  EXPECT_EQ(model.Wait(&cursor, std::chrono::seconds(20), &stopped), "");
  EXPECT_TRUE(stopped);
}

// A stream's wait on its connection's socket ends at whatever comes first,
// with nothing of its own waking it: each case would otherwise sit out the
// whole time-out and report nothing.
TEST(WebUiModel, AWaitOnASocketEndsAtAChangeANudgeAStopOrTheHangUp) {
  enum class What { kChange, kNudge, kStop, kHangUp };
  // What the wait must report for each cause. A nudge sets none of the three: the wait just
  // returns with no text, and the caller can look again at whatever it was nudged for.
  struct Case {
    What what;
    bool text, stopped, gone;
  };
  const Case cases[] = {
      {What::kChange, true, false, false},
      {What::kNudge, false, false, false},
      {What::kStop, false, true, false},
      {What::kHangUp, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.what));
    UiModel model;
    std::uint64_t cursor = 0;
    model.State(&cursor);
    // pair[0] stands for the stream's connection, which the wait watches; pair[1] is the browser's
    // end, and closing it is the hang-up.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::atomic<bool> returned{false};
    std::thread other([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // usually after the wait has begun
      switch (c.what) {
        case What::kChange: model.AddLine("later"); break;
        case What::kNudge:  // a nudge wakes only a wait already begun: again until one has
          while (!returned) {
            model.Nudge();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          break;
        case What::kStop: model.Stop(); break;
        // Marked as closed so that the end of the round does not close the number again, when it
        // might already belong to another descriptor. The join orders this write before that read.
        case What::kHangUp: ::close(pair[1]); pair[1] = -1; break;
      }
    });
    bool stopped = false, gone = false;
    const std::string text = model.Wait(&cursor, std::chrono::minutes(2), &stopped, pair[0], &gone);
    // Must come before the join: the nudging thread loops until it sees this, and the join would
    // never return.
    returned = true;
    other.join();
    EXPECT_EQ(!text.empty(), c.text);
    if (c.text) {
      EXPECT_THAT(text, testing::HasSubstr("\"later\""));
    }
    EXPECT_EQ(stopped, c.stopped);
    EXPECT_EQ(gone, c.gone);
    ::close(pair[0]);
    if (pair[1] >= 0) ::close(pair[1]);
  }
}

// Runs the real server on a loopback port with a fake user interface and fake windows behind it. A
// test calls Start first, sometimes with its own limit on streams, then talks HTTP to port_ with
// secret_. What the server hands to the main loop waits in windows_ until the test calls Pump.
class WebUiServerTest : public testing::Test {
 protected:
  static constexpr WindowHandle kTray = 0x2001;

  void Start(std::size_t maxStreams = 4) {
    // The process id and the test's name keep tests that run at the same time from reading each
    // other's address file.
    dir_ = std::filesystem::temp_directory_path() / ("web_ui_test_" + std::to_string(::getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    UiServerOptions options;
    options.addressDirectory = dir_.string();
    options.programName = "gantrel";
    options.maxStreams = maxStreams;
    std::string error;
    server_ = StartUiServer(ui_, windows_, options, &error);
    ASSERT_TRUE(server_) << error;
    // The file's first line is the server's address followed by ?s= and the secret; the tests
    // learn the secret from there, as the server object is asked only for the address.
    std::ifstream in(server_->AddressFile());
    std::string address;
    std::getline(in, address);
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // the address.
    ASSERT_EQ(address.rfind(server_->Address() + "?s=", 0), 0u) << address;
    secret_ = address.substr(address.find("?s=") + 3);
    ASSERT_EQ(secret_.size(), 32u);
    // Whoever can read this file has the secret, so its owner alone may read or write it.
    EXPECT_EQ(std::filesystem::status(server_->AddressFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The fixed prefix is cut off, and stoi stops at the first character after the port that is no
    // digit.
    port_ = std::stoi(server_->Address().substr(std::string("http://127.0.0.1:").size()));
    using Item = IUserInterface::PopupItem;
    // Id 0 is a separator, and 32772 is left out: the refusal test posts both and expects 404, so
    // neither may become a command here.
    const Item menu[] = {{32773, "&Launch Hestara(TM)"}, {32774, "Display Communications Log"}, {0, ""}, {32771, "&Exit"}};
    windows_.AddPeer("ZorvClass", "Hestara(TM) Communications II", kTray);
    server_->SetTrayWindow(kTray, 32773);  // WM_APP + 5, as the serial bridge names it
    server_->DescribeTrayMenu(menu, 32773);
  }
  // The server is stopped and destroyed before the directory goes, and before the fakes it was
  // given. One test has already called Stop itself, so a second Stop must do no harm. The pointer
  // is null when the server did not start.
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    // A server that never answers makes the test fail after 20 seconds instead of hanging it.
    client.set_read_timeout(20, 0);
    return client;
  }
  // A request that changes something needs the secret twice, in the cookie and in a header of its
  // own. A browser adds the cookie by itself, even to a request another site's page sets off, but
  // not the header; the cookie alone gets 403.
  httplib::Headers Changing() const {
    return {{"Cookie", "gantrel_ui=" + secret_}, {"X-Hestara-Secret", secret_}};
  }
  int Post(const std::string& path, const std::string& body, httplib::Headers headers) {
    auto client = Client();
    auto res = client.Post(path.c_str(), headers, body, "application/json");
    // -1 stands for no answer at all, which no expected status equals.
    return res ? res->status : -1;
  }

  fakes::FakeUi ui_;
  FakeWindowSystem windows_;
  std::unique_ptr<IUiServer> server_;
  std::filesystem::path dir_;
  std::string secret_;
  int port_ = 0;
};

TEST_F(WebUiServerTest, ThePageLoadsWithTheSecretAndSetsTheCookie) {
  Start();
  auto client = Client();
  auto res = client.Get(("/?s=" + secret_).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->get_header_value("Set-Cookie"), testing::HasSubstr("gantrel_ui=" + secret_));
  EXPECT_THAT(res->get_header_value("Set-Cookie"), testing::HasSubstr("HttpOnly"));
  EXPECT_THAT(res->body, testing::HasSubstr("EventSource"));
  // With the cookie alone, the state can be read.
  auto state = client.Get("/state", {{"Cookie", "gantrel_ui=" + secret_}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_THAT(state->body, testing::HasSubstr("Display Communications Log"));
  EXPECT_THAT(state->body, testing::HasSubstr("\"port\":\"\""));  // none open yet
  // The port the program tells is in the heading's state, and changes with it.
  server_->ShowPort("COM3");
  state = client.Get("/state", {{"Cookie", "gantrel_ui=" + secret_}});
  ASSERT_TRUE(state);
  EXPECT_THAT(state->body, testing::HasSubstr("\"port\":\"COM3\""));
  EXPECT_THAT(res->body, testing::HasSubstr("id=\"port\""));
}

TEST_F(WebUiServerTest, BadRequestsAreRefusedAndReachNothing) {
  Start();
  const std::string cookie = "gantrel_ui=" + secret_;
  struct Case {
    const char* what;
    std::string method, path, body;
    httplib::Headers headers;
    int status;
  };
  // Far larger than any body the page sends; the server must answer 413 rather than drop the
  // connection, since the loop asserts that there is an answer.
  const std::string big(10 * 1024 * 1024, 'x');
  // Each refusal has its own status: 403 for the secret or the Host, 400 for a doubled Host or a
  // body that can't be read, 405 for the wrong method, 404 for a path or id that does not exist,
  // and 413 for size. The ids 32771 are real commands, so only the refusal keeps them from being
  // posted.
  const Case cases[] = {
      {"no secret", "GET", "/", "", {}, 403},
      {"wrong secret", "GET", "/state", "", {{"Cookie", "gantrel_ui=00000000000000000000000000000000"}}, 403},
      {"foreign Host", "GET", "/?s=" + secret_, "", {{"Host", "evil.example"}}, 403},
      {"foreign Host on a post", "POST", "/menu", "{\"id\":32771}",
       {{"Host", "rebind.example:80"}, {"Cookie", cookie}, {"X-Hestara-Secret", secret_}}, 403},
      {"two Host headers", "GET", "/state", "", {{"Host", "127.0.0.1"}, {"Host", "rebind.example"}, {"Cookie", cookie}}, 400},
      {"two Host headers on a post", "POST", "/menu", "{\"id\":32771}",
       {{"Host", "localhost"}, {"Host", "localhost"}, {"Cookie", cookie}, {"X-Hestara-Secret", secret_}}, 400},
      {"a GET that would change something", "GET", "/menu?s=" + secret_ + "&id=32771", "", {}, 405},
      {"a post with the cookie but without the header", "POST", "/menu", "{\"id\":32771}", {{"Cookie", cookie}}, 403},
      {"a post without anything", "POST", "/menu", "{\"id\":32771}", {}, 403},
      {"not JSON", "POST", "/menu", "id=32771", Changing(), 400},
      {"a negative id", "POST", "/menu", "{\"id\":-1}", Changing(), 400},
      {"a text id", "POST", "/menu", "{\"id\":\"32771\"}", Changing(), 400},
      {"no such menu command", "POST", "/menu", "{\"id\":32772}", Changing(), 404},
      {"a separator", "POST", "/menu", "{\"id\":0}", Changing(), 404},
      {"no such button", "POST", "/debug", "{\"button\":4}", Changing(), 404},
      {"no such notice", "POST", "/notice", "{\"id\":77}", Changing(), 404},
      {"unknown path", "GET", "/etc/passwd?s=" + secret_, "", {}, 404},
      {"10 MB body", "POST", "/menu", big, Changing(), 413},
  };
  for (const auto& c : cases) {
    // A new client for each case, so a connection closed after one refusal can't spoil the next.
    auto client = Client();
    httplib::Result res = c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                                            : client.Post(c.path.c_str(), c.headers, c.body, "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // Neither a posted message nor work waiting for Pump may be left behind by the refused requests.
  EXPECT_TRUE(windows_.Messages().empty());
  EXPECT_EQ(windows_.PendingCount(), 0u);
  // And it keeps serving.
  auto client = Client();
  auto res = client.Get("/state", {{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(WebUiServerTest, RequestsBecomePostedCommandsAndJobsOnTheMainLoop) {
  Start();
  // Needs no lock, because the handler runs inside Pump on this thread; the check before Pump
  // would catch it running earlier.
  std::vector<int> buttons;
  server_->SetDebugWindowButtons([&](int id) { buttons.push_back(id); });
  const std::uint32_t notice = server_->ShowNotice("caption", "text");

  // A menu choice is posted to the tray window at once, with the item's id as wParam, whereas the
  // button and the notice below become jobs that wait for Pump.
  EXPECT_EQ(Post("/menu", "{\"id\":32774}", Changing()), 200);
  const auto commands = windows_.MessagesOf(FakeWindowSystem::Kind::kPostedCommand);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].to, kTray);
  EXPECT_EQ(commands[0].wParam, 32774u);
  EXPECT_EQ(commands[0].lParam, 0u);
  EXPECT_NE(commands[0].thread, std::this_thread::get_id());  // posted by a thread of the server

  EXPECT_EQ(Post("/debug", "{\"button\":3}", Changing()), 200);
  EXPECT_EQ(Post("/notice", "{\"id\":" + std::to_string(notice) + "}", Changing()), 200);
  // Nothing ran on the server's threads: the jobs wait for the main loop.
  EXPECT_TRUE(buttons.empty());
  // The answer 200 means only that the job was taken: the box is still open until the main loop
  // runs it.
  EXPECT_EQ(ui_.openNotices().size(), 1u);
  windows_.Pump();
  EXPECT_EQ(buttons, std::vector<int>{3});
  EXPECT_TRUE(ui_.openNotices().empty());
  // A job that runs after the program took its buttons back does nothing.
  EXPECT_EQ(Post("/debug", "{\"button\":1}", Changing()), 200);
  server_->SetDebugWindowButtons({});
  windows_.Pump();
  EXPECT_EQ(buttons, std::vector<int>{3});
}

TEST_F(WebUiServerTest, StreamsFollowTheChangesAreCappedAndEndAtStop) {
  Start(/*maxStreams=*/1);
  // Guards both received and second, which the two client threads append to while this thread
  // searches them.
  std::mutex mutex;
  std::string received;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    auto client = Client();
    // Get returns only when the server ends the stream, since the receiver asks for more each
    // time; ended is therefore set at the end of the stream and not before.
    client.Get(("/events?s=" + secret_).c_str(), [&](const char* data, std::size_t length) {
      std::lock_guard lock(mutex);
      received.append(data, length);
      return true;
    });
    ended = true;
  });
  const auto has = [&](const std::string& text) {
    return WaitFor([&] {
      std::lock_guard lock(mutex);
      return received.find(text) != std::string::npos;
    });
  };
  // Waiting for the first state makes sure that the stream is open, so the port change below must
  // come as an event of its own and not as part of that state.
  EXPECT_TRUE(has("\"kind\":\"state\""));
  server_->ShowPort("COM2");
  EXPECT_TRUE(has("{\"kind\":\"port\",\"port\":\"COM2\"}"));
  server_->DebugWindowLineAdded("Output Thread: Size of Queue = 3");
  server_->SetDebugWindowShown(true);
  EXPECT_TRUE(has("Output Thread: Size of Queue = 3"));
  EXPECT_TRUE(has("\"kind\":\"shown\""));
  EXPECT_FALSE(ended);
  // A second stream takes the only place: the older one ends, the newer follows the changes.
  std::string second;
  std::atomic<bool> secondEnded{false};
  std::thread newer([&] {
    auto client = Client();
    client.Get(("/events?s=" + secret_).c_str(), [&](const char* data, std::size_t length) {
      std::lock_guard lock(mutex);
      second.append(data, length);
      return true;
    });
    secondEnded = true;
  });
  // Joining is safe from hanging only once the stream has ended, so that is waited for first.
  EXPECT_TRUE(WaitFor([&] { return ended.load(); }, std::chrono::seconds(10)));
  reader.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(received, testing::EndsWith("data: {\"kind\":\"replaced\"}\n\n"));  // so that page does not come back
  }
  // The newer stream may get this line in its first state or as a later change, depending on when
  // it was opened; the search takes either.
  server_->DebugWindowLineAdded("after the second page came");
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return second.find("after the second page came") != std::string::npos;
  }));
  EXPECT_FALSE(secondEnded);
  server_->Stop();  // ends the open stream, so the server can stop
  EXPECT_TRUE(WaitFor([&] { return secondEnded.load(); }));
  newer.join();
  // Stop removes the address file, so no address is left that leads to a server no longer there;
  // its name can still be asked for afterwards.
  EXPECT_FALSE(std::filesystem::exists(server_->AddressFile()));
}

TEST_F(WebUiServerTest, TheOwnersLoadsAreAnsweredWhileOthersHoldUnfinishedRequests) {
  Start();
  HeldConnections held(port_, 64);
  // The loads start only when all 64 connections are open, or the first ones might be answered
  // before there is anything to compete with.
  ASSERT_TRUE(WaitFor([&] { return held.Opened() >= 64; }));
  for (int i = 0; i < 8; ++i) {
    // Each load has a client and so a connection of its own, and must get past the held ones anew.
    // Ten seconds without an answer count as a failure.
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    auto res = client.Get(("/?s=" + secret_).c_str());
    ASSERT_TRUE(res) << "load " << i << " not answered";
    EXPECT_EQ(res->status, 200);
  }
}

TEST_F(WebUiServerTest, AnotherUserHoldsNoMoreThanItsShare) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  Start();
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  // The child has only this thread, without the server's. It leaves by _exit or is killed, so the
  // fixture's clean-up never runs there and can't remove the directory under the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The group is given up before the user, because a process that is no longer root may not change
  // its group. The exit codes 2, 3 and 4 tell apart a failed change of user, a failed connection
  // and a failed report.
  if (child == 0) {
    // As the user nobody: 64 unfinished requests; how many the server closed
    // before any could have reached its deadline (1.5 s after its accept).
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // The empty line that ends a head is missing, so each request stays unfinished and its
    // connection is held. The send leaves out the literal's closing NUL.
    constexpr char kStart[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const auto ms = [] {
      timespec t{};
      ::clock_gettime(CLOCK_MONOTONIC, &t);
      return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    pollfd fds[64];
    long opened[64];
    for (int i = 0; i < 64; ++i) {
      // POLLRDHUP reports the server closing its end, without a read.
      fds[i] = {ConnectLoopback(port_), POLLIN | POLLRDHUP, 0};
      opened[i] = ms();
      if (fds[i].fd < 0 || ::send(fds[i].fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL) < 0) ::_exit(3);
    }
    int closed = 0;
    // Watches until 1400 ms after the last connection, 100 ms short of the deadline.
    while (ms() < opened[63] + 1400) {
      ::poll(fds, 64, 20);
      for (int i = 0; i < 64; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        // Each connection has its own limit: if the first opened at 0 ms and the last at 30, the
        // loop runs to 1430, but a close of the first seen at 1420 is not counted, as it comes too
        // near that one's deadline.
        if (ms() < opened[i] + 1400) ++closed;
        fds[i].fd = -1;  // counted once (and its descriptor left open: the child is killed)
      }
    }
    if (::write(report[1], &closed, sizeof closed) != sizeof closed) ::_exit(4);
    for (;;) ::pause();  // holding the others, until killed
  }
  ::close(report[1]);
  int closed = -1;
  pollfd p{report[0], POLLIN, 0};
  // The parent has closed its writing end, so a child that gives up early closes the pipe: poll
  // returns, the read gets 0 bytes and the next check fails without the 20 seconds being spent.
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  ASSERT_EQ(::read(report[0], &closed, sizeof closed), static_cast<ssize_t>(sizeof closed));
  ::close(report[0]);
  // 64 tries less the 16 that may stay make at least 48 closed early.
  EXPECT_GE(closed, 64 - 16);  // another user may hold 16 in the stage (the rest closed at once)
  for (int i = 0; i < 8; ++i) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    auto res = client.Get(("/?s=" + secret_).c_str());
    // Expected and not asserted, so that a failed load still reaches the kill and the waitpid
    // below; the child would otherwise pause for ever.
    EXPECT_TRUE(res && res->status == 200) << "load " << i;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(WebUiServerTest, AStreamWhoseReaderStoppedReadingIsDropped) {
  Start();
  // With a small receive buffer the kernel takes little on the reader's behalf, so the data soon
  // piles up in the server.
  const int fd = ConnectLoopback(port_, /*receiveBuffer=*/4096);
  ASSERT_GE(fd, 0);
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: gantrel_ui=" + secret_ + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Far more than may wait for a reader, which takes none of it.
  const std::string text(250, 'x');
  // About 254 characters a line, so some 1.5 million in all.
  for (int i = 0; i < 6000; ++i) server_->DebugWindowLineAdded(text + std::to_string(i));
  // The server throws away what waits for it: the connection is reset.
  EXPECT_TRUE(WaitFor([&] {
    // poll reports POLLHUP and POLLERR without being asked for them. An orderly close by the
    // server alone would show only as readable, so these two tell a reset from an ordinary end.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }));
  ::close(fd);
  // And the next page is served as ever.
  auto client = Client();
  // Dropping the one stream must leave the server's other work untouched.
  auto res = client.Get(("/state?s=" + secret_).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
}  // namespace hestara::platform::posix
