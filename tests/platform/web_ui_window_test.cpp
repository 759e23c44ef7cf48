// The user-interface service in front of a program's own window: its menu
// bar, its screen text and its dialogs. A dialog goes to the page only while
// one is open (else the platform's own dialogs take it, which cancel at
// once); the page's first answer wins, on the main loop; an answer for a
// dialog that is no longer open is refused and reaches nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/platform_factory.h"
#include "platform/posix/web_ui.h"
#include "tests/fakes/fake_dialogs.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/wait.h"

namespace hestara::platform::posix {
namespace {

using fakes::FakeWindowSystem;
using fakes::WaitFor;
using testing::HasSubstr;
using testing::Not;

// Rows that stop after the second value leave accepted, fields and checked at their defaults. That
// is harmless, because the loop skips those columns when the body is refused. To add a form of
// answer, add a row; one that is read must carry id 3.
TEST(WebUiDialogAnswer, OnlyAWellFormedAnswerIsRead) {
  struct Case {
    const char* body;
    bool read;
    bool accepted;
    std::vector<std::string> fields;
    bool checked;
  } cases[] = {
      {R"({"id":3,"accepted":true,"fields":["40"]})", true, true, {"40"}, false},
      {R"({"id":3,"accepted":true,"fields":["31","02"],"checked":true})", true, true, {"31", "02"}, true},
      {R"({"id":3,"accepted":true})", true, true, {}, false},
      // A cancel carries no texts, whatever the page sent.
      {R"({"id":3,"accepted":false,"fields":["x"]})", true, false, {}, false},
      {R"({"id":-3,"accepted":true})", false},
      {R"({"id":"3","accepted":true})", false},
      {R"({"id":4294967296,"accepted":true})", false},
      {R"({"accepted":true})", false},
      {R"({"id":3})", false},
      {R"({"id":3,"accepted":1})", false},
      {R"({"id":3,"accepted":true,"fields":"40"})", false},
      {R"({"id":3,"accepted":true,"fields":[40]})", false},
      {R"({"id":3,"accepted":true,"fields":["1","2","3","4","5","6","7","8","9"]})", false},
      {R"({"id":3,"accepted":true,"checked":"yes"})", false},
      {R"([3,true])", false},
      {R"({"id":3,"accepted":tr)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::uint32_t id = 0;
    const auto answer = ParseDialogAnswer(c.body, &id);
    // ASSERT rather than EXPECT: once reading and refusing are mixed up, the checks below would
    // look at an answer that isn't there.
    ASSERT_EQ(answer.has_value(), c.read) << c.body;
    if (!answer) continue;
    EXPECT_EQ(id, 3u) << c.body;
    EXPECT_EQ(answer->accepted, c.accepted) << c.body;
    EXPECT_EQ(answer->fields, c.fields) << c.body;
    EXPECT_EQ(answer->checked, c.checked) << c.body;
  }
  std::uint32_t id = 0;
  // One character over the limit, so this checks the refusal just above kMaxFieldText and not the
  // longest text that is still read.
  const std::string longField = R"({"id":1,"accepted":true,"fields":[")" + std::string(kMaxFieldText + 1, '7') + R"("]})";
  EXPECT_FALSE(ParseDialogAnswer(longField, &id));
}

// Paints remembered as the headless service does.
class RecordingTextWindows final : public ITextWindows {
 public:
  TextWindowSize Measure(WindowHandle) override { return {100, 10}; }
  // The paint function runs before Repaint returns, on a canvas that lives on this stack frame, so
  // it must not keep the reference. The new lines replace the window's earlier ones: two lines
  // followed by a paint of one leave one.
  void Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) override {
    struct Canvas final : ITextCanvas {
      std::vector<PaintedLine> lines;
      int LineHeight() override { return 10; }
      void SetTextBackground(std::uint8_t, std::uint8_t, std::uint8_t) override {}
      // The text is copied because a string_view may point at storage that is gone once the paint
      // function returns.
      void PaintText(int x, int y, std::string_view text) override { lines.push_back({x, y, std::string(text)}); }
    } canvas;
    paint(canvas);
    last[window] = canvas.lines;
  }
  // operator[] gives a window that was never painted an empty entry, so asking for its last paint
  // yields no lines.
  std::vector<PaintedLine> LastPaint(WindowHandle window) override { return last[window]; }
  std::map<WindowHandle, std::vector<PaintedLine>> last;
};

// Runs a real server on the loopback interface with fakes behind it. The test's own thread plays
// the main loop: what the server posts there runs when the test calls windows_.Pump(), so a test
// can look at the state between an answer's arrival and its delivery. Tests that need an open page
// call OpenPage() first.
class WebUiWindowTest : public testing::Test {
 protected:
  static constexpr WindowHandle kWindow = 0x3001;

  void SetUp() override {
    // The process id and the test's name keep runs side by side from sharing an address file.
    dir_ = std::filesystem::temp_directory_path() / ("web_ui_window_test_" + std::to_string(::getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    UiServerOptions options;
    options.addressDirectory = dir_.string();
    options.programName = "brevlin";
    // The server gets plain pointers to these fakes, so they have to outlive it. They are declared
    // before server_, and TearDown resets server_ while they still exist.
    options.dialogs = &headless_;
    options.textWindows = &text_;
    std::string error;
    server_ = StartUiServer(ui_, windows_, options, &error);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
    // server_ before stopping it.
    ASSERT_TRUE(server_) << error;
    ASSERT_TRUE(server_->Dialogs());
    ASSERT_TRUE(server_->TextWindows());
    std::ifstream in(server_->AddressFile());
    std::string address;
    std::getline(in, address);
    // The address file's first line ends in the secret; 3 is the length of "?s=".
    secret_ = address.substr(address.find("?s=") + 3);
    // stoi stops at the first character that is not a digit, so anything after the port does no
    // harm.
    port_ = std::stoi(server_->Address().substr(std::string("http://127.0.0.1:").size()));
    // The fake refuses posts to a handle it does not know, so the window has to exist before menu
    // commands can reach it.
    windows_.AddPeer("ZorvClass", "Hestara(TM) Communications", kWindow);
    // The menu test relies on these numbers: 106 and 114 are checked and unchecked, 134 is chosen,
    // 135 is deliberately absent, and the entry with id 0 is the separator.
    MenuBar bar{"MENU", {{"&House Code", {{106, "A"}, {114, "B"}}}, {"&Function", {{134, "&On"}, {0, {}}, {220, "Reflection Mode"}}}}};
    server_->SetWindowMenuBar(kWindow, bar);
    server_->SetWindowShown(kWindow, true);
  }
  void TearDown() override {
    // Stop comes before the join: the reader sits in a GET that lasts as long as the event stream,
    // so joining first would wait on a stream nobody has ended. One test has already stopped the
    // server and joined the reader by now, so both steps must bear that.
    if (server_) server_->Stop();
    if (reader_.joinable()) reader_.join();
    server_.reset();
    // The overload with an error code keeps a failed clean-up from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", port_);
    // Longer than the event stream's 15 s keep-alive, so a quiet stream does not run into the read
    // timeout.
    client.set_read_timeout(20, 0);
    return client;
  }
  int Post(const std::string& path, const std::string& body) {
    auto client = Client();
    auto res = client.Post(path.c_str(), {{"Cookie", "brevlin_ui=" + secret_}, {"X-Hestara-Secret", secret_}}, body,
                           "application/json");
    // -1 is no HTTP status, so a request that got no response fails whatever status the test
    // expected.
    return res ? res->status : -1;
  }
  std::string State() {
    auto client = Client();
    auto res = client.Get("/state", {{"Cookie", "brevlin_ui=" + secret_}});
    return res && res->status == 200 ? res->body : std::string();
  }
  // Opens the page's event stream, as a browser with the page open does.
  void OpenPage() {
    // The GET blocks while the stream is open, hence the thread. Returning true from the receiver
    // keeps the stream going; the text piles up in received_, which the test's thread reads too,
    // so both take mutex_.
    reader_ = std::thread([this] {
      auto client = Client();
      client.Get(("/events?s=" + secret_).c_str(), [&](const char* data, std::size_t length) {
        std::lock_guard lock(mutex_);
        received_.append(data, length);
        return true;
      });
    });
    // Waiting for the first state event makes sure the server has the page before the test opens a
    // dialog. Without it the dialog could still go to the headless service.
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lock(mutex_);
      return received_.find("\"kind\":\"state\"") != std::string::npos;
    }));
  }
  // The number of the dialog open on the page (0: none).
  std::uint32_t OpenDialogId() {
    // Parsing without exceptions turns the empty string of a failed State() into a discarded
    // value, which is no object and so gives 0.
    const auto state = nlohmann::json::parse(State(), nullptr, false);
    if (!state.is_object() || !state["dialog"].is_object()) return 0;
    return state["dialog"]["id"].get<std::uint32_t>();
  }
  static DialogRequest Brightness() {
    DialogRequest request;
    request.resource = "BRIGHTNESS";
    request.title = "Brightness Level";
    request.text = "Brightness Value";
    // One field, so an accepted answer must bring exactly one text; the refusals of none and of
    // two in the first-answer test depend on this.
    request.fields = {{102, "%"}};
    return request;
  }

  fakes::FakeUi ui_;
  FakeWindowSystem windows_;
  fakes::FakeDialogs headless_;
  RecordingTextWindows text_;
  std::unique_ptr<IUiServer> server_;
  std::filesystem::path dir_;
  std::string secret_;
  int port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string received_;
};

TEST_F(WebUiWindowTest, WithoutAPageADialogGoesToThePlatformsOwnAndIsCancelledAtOnce) {
  std::vector<DialogAnswer> answers;
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back(a); });
  ASSERT_EQ(answers.size(), 1u);  // before OpenDialog returned
  EXPECT_FALSE(answers[0].accepted);
  EXPECT_EQ(headless_.resources(), std::vector<std::string>{"BRIGHTNESS"});
  EXPECT_THAT(State(), Not(HasSubstr("Brightness Level")));
  // Nor can the page answer it.
  EXPECT_EQ(Post("/dialog", R"({"id":1,"accepted":true,"fields":["40"]})"), 409);
  // Pumping would bring out a second answer left in the queue; the count has to stay at 1.
  windows_.Pump();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(WebUiWindowTest, ThePagesFirstAnswerWinsOnTheMainLoop) {
  OpenPage();
  std::vector<DialogAnswer> answers;
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back(a); });
  EXPECT_TRUE(headless_.shown.empty());
  const std::string state = State();
  ASSERT_THAT(state, HasSubstr("\"title\":\"Brightness Level\""));
  ASSERT_THAT(state, HasSubstr("\"text\":\"Brightness Value\""));
  const std::uint32_t id = OpenDialogId();
  ASSERT_NE(id, 0u);

  // The first three bodies are well formed but do not fit the open dialog, which gives 409; the
  // last lacks "accepted" and cannot be read at all, which gives 400. None of them may close the
  // dialog, since the good answer further down still has to get 200.
  struct Case {
    const char* what;
    std::string body;
    int status;
  } refused[] = {
      {"another dialog's number", R"({"id":)" + std::to_string(id + 1) + R"(,"accepted":true,"fields":["40"]})", 409},
      {"too few fields", R"({"id":)" + std::to_string(id) + R"(,"accepted":true,"fields":[]})", 409},
      {"too many fields", R"({"id":)" + std::to_string(id) + R"(,"accepted":true,"fields":["4","0"]})", 409},
      {"not an answer", R"({"id":)" + std::to_string(id) + "}", 400},
  };
  for (const auto& c : refused) EXPECT_EQ(Post("/dialog", c.body), c.status) << c.what;
  windows_.Pump();
  EXPECT_TRUE(answers.empty());

  const std::string ok = R"({"id":)" + std::to_string(id) + R"(,"accepted":true,"fields":["40"]})";
  // 200 means the answer was taken and queued, not that the callback has run; that waits for the
  // pump below.
  EXPECT_EQ(Post("/dialog", ok), 200);
  // A second answer (another page, a double click) is refused even before the first has run.
  EXPECT_EQ(Post("/dialog", R"({"id":)" + std::to_string(id) + R"(,"accepted":false})"), 409);
  EXPECT_TRUE(answers.empty());  // not on the server's thread
  windows_.Pump();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].accepted);
  EXPECT_EQ(answers[0].fields, std::vector<std::string>{"40"});
  EXPECT_THAT(State(), HasSubstr("\"dialog\":null"));
  EXPECT_EQ(Post("/dialog", ok), 409);
  windows_.Pump();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(WebUiWindowTest, ANewerDialogCancelsTheOpenOneWhoseAnswerIsThenRefused) {
  OpenPage();
  std::vector<std::pair<char, DialogAnswer>> answers;
  // The letter records which dialog's callback ran, so the order of delivery can be checked as
  // well as the number.
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back({'a', a}); });
  const std::uint32_t a = OpenDialogId();
  ASSERT_NE(a, 0u);
  // The page answers the first just as the program replaces it: the program's order wins.
  EXPECT_EQ(Post("/dialog", R"({"id":)" + std::to_string(a) + R"(,"accepted":true,"fields":["10"]})"), 200);
  DialogRequest reflection;
  reflection.resource = "2";
  reflection.title = "Reflection Mode";
  reflection.checkBoxId = 100;
  reflection.checkBoxLabel = "Enable Reflection Mode";
  server_->Dialogs()->OpenDialog(kWindow, reflection, [&](const DialogAnswer& x) { answers.push_back({'b', x}); });
  // The cancel arrives inside the second OpenDialog, before any pump, while the page's accepted
  // answer to the first is still queued.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, 'a');
  EXPECT_FALSE(answers[0].second.accepted);
  windows_.Pump();  // the first's answer finds it gone
  ASSERT_EQ(answers.size(), 1u);
  const std::string second = State();
  EXPECT_THAT(second, HasSubstr("\"label\":\"Enable Reflection Mode\""));
  const std::uint32_t b = OpenDialogId();
  EXPECT_NE(a, b);
  EXPECT_EQ(Post("/dialog", R"({"id":)" + std::to_string(a) + R"(,"accepted":true,"fields":["10"]})"), 409);
  // This dialog has a check box and no fields, so an answer without "fields" fits it.
  EXPECT_EQ(Post("/dialog", R"({"id":)" + std::to_string(b) + R"(,"accepted":true,"checked":true})"), 200);
  windows_.Pump();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].first, 'b');
  EXPECT_TRUE(answers[1].second.accepted);
  EXPECT_TRUE(answers[1].second.checked);
}

TEST_F(WebUiWindowTest, TheOpenDialogIsCancelledWhenTheLastPageGoes) {
  OpenPage();
  std::vector<DialogAnswer> answers;
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back(a); });
  ASSERT_NE(OpenDialogId(), 0u);
  server_->Stop();  // every page's stream ends
  // The reader can end now that its stream has; joined here, it is no longer joinable in TearDown.
  reader_.join();
  ASSERT_TRUE(WaitFor([&] {
    // The cancel comes by way of the main loop, so the wait has to pump on every try or it would
    // never see it.
    windows_.Pump();
    return !answers.empty();
  }));
  EXPECT_FALSE(answers[0].accepted);
  windows_.Pump();
  EXPECT_EQ(answers.size(), 1u);
  // With no page, the next goes to the platform's own dialogs.
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back(a); });
  EXPECT_EQ(answers.size(), 2u);
  // Still one entry after two dialogs: the first went to the page, and just the second reached the
  // headless service.
  EXPECT_EQ(headless_.resources(), std::vector<std::string>{"BRIGHTNESS"});
}

TEST_F(WebUiWindowTest, TheOpenDialogIsCancelledSoonAfterThePageIsClosed) {
  // A page as a browser holds it, closed as a browser closes its tab.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /events?s=" + secret_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE that would end the
  // test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string got;
  // The text is gathered across reads because the marker may be split between two of them. The
  // poll limits each wait to 20 s, and a read of 0 bytes, meaning the server closed the stream,
  // fails the test.
  while (got.find("\"kind\":\"state\"") == std::string::npos) {
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<DialogAnswer> answers;
  server_->Dialogs()->OpenDialog(kWindow, Brightness(), [&](const DialogAnswer& a) { answers.push_back(a); });
  ASSERT_NE(OpenDialogId(), 0u);
  ::close(fd);
  // Well before the stream's next keep-alive (15 s) would have found the page gone.
  EXPECT_TRUE(WaitFor(
      [&] {
        windows_.Pump();
        return !answers.empty();
      },
      std::chrono::seconds(8)));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].accepted);
}

TEST_F(WebUiWindowTest, ABannerOnThePageIsAnsweredAtOnceAndShownForItsTime) {
  OpenPage();
  DialogRequest banner;
  banner.resource = "1";
  banner.text = "Powerline Communications Interface Loaded Successfully";
  // A minute is far longer than the test takes, so the banner is still up when the state is read.
  banner.closeAfterMs = 60000;
  banner.okLabel.clear();
  int answered = 0;
  server_->Dialogs()->OpenDialog(kWindow, banner, [&](const DialogAnswer& a) {
    ++answered;
    EXPECT_TRUE(a.accepted);
  });
  // No pump has run, so the answer came from within OpenDialog.
  EXPECT_EQ(answered, 1);
  const std::string state = State();
  EXPECT_THAT(state, HasSubstr("Loaded Successfully"));
  EXPECT_THAT(state, HasSubstr("\"dialog\":null"));  // it waits for nobody
}

TEST_F(WebUiWindowTest, TheMenuBarAndTheWindowsCommandsArePostedToTheWindow) {
  // 106 goes on and off again while 114 stays on, which leaves 114 alone both in the page's state
  // and in the platform's set.
  server_->SetMenuItemChecked(kWindow, 106, true);
  server_->SetMenuItemChecked(kWindow, 114, true);
  server_->SetMenuItemChecked(kWindow, 106, false);
  const std::string state = State();
  EXPECT_THAT(state, HasSubstr("\"text\":\"&House Code\""));
  EXPECT_THAT(state, HasSubstr("\"checked\":[114]"));
  // Passed on to the platform's user interface as well.
  EXPECT_TRUE(ui_.menuBar(kWindow));
  EXPECT_EQ(ui_.checkedItems(kWindow), std::set<std::uint32_t>{114});

  struct Case {
    const char* what;
    const char* path;
    const char* body;
    int status;
  } cases[] = {
      {"an item", "/window-menu", R"({"id":134})", 200},
      {"no such item", "/window-menu", R"({"id":135})", 404},
      {"a separator", "/window-menu", R"({"id":0})", 404},
      {"a text id", "/window-menu", R"({"id":"134"})", 400},
      {"minimise", "/window", R"({"shown":false})", 200},
      {"restore", "/window", R"({"shown":true})", 200},
      {"not a boolean", "/window", R"({"shown":0})", 400},
      {"no field", "/window", R"({})", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(Post(c.path, c.body), c.status) << c.what;
  const auto commands = windows_.MessagesOf(FakeWindowSystem::Kind::kPostedCommand);
  // Of the eight rows just the first may post a command; the refused menu rows must leave no
  // trace.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].to, kWindow);
  EXPECT_EQ(commands[0].wParam, 134u);
  const auto posted = windows_.MessagesOf(FakeWindowSystem::Kind::kPosted);
  // The two accepted /window rows, in table order; the two refused ones post nothing.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].code, 0x0112u);  // the system's command
  EXPECT_EQ(posted[0].wParam, 0xF020u);  // minimise
  EXPECT_EQ(posted[1].wParam, 0xF120u);  // restore
  // A body whose size is not said (sent in chunks) is refused before it is read, however
  // small it turns out to be; the refusal reaches a client still writing its chunks (the
  // server reads and drops what comes after it before closing).
  {
    auto client = Client();
    auto res = client.Post(
        "/window-menu", {{"Cookie", "brevlin_ui=" + secret_}, {"X-Hestara-Secret", secret_}},
        [](std::size_t, httplib::DataSink& sink) {
          // The same body got 200 above with its length given, so the 411 is owed to the missing
          // length alone.
          const std::string body = R"({"id":134})";
          sink.write(body.data(), body.size());
          sink.done();
          return true;
        },
        "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 411);
  }
  // A GET never changes anything.
  auto client = Client();
  // The secret and the item are both good, so the refusal comes from the method; the count below
  // shows that no second command was posted.
  auto res = client.Get(("/window-menu?s=" + secret_ + "&id=134").c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  EXPECT_EQ(windows_.MessagesOf(FakeWindowSystem::Kind::kPostedCommand).size(), 1u);
}

TEST_F(WebUiWindowTest, EachPaintReachesThePageAsItsLines) {
  OpenPage();
  // The server's text service hands the paint on to the platform's and also gives its lines to the
  // page, so one call has to show up in text_, in LastPaint, in /state and on the event stream.
  server_->TextWindows()->Repaint(kWindow, [](ITextCanvas& canvas) {
    canvas.PaintText(0, 0, "Tx PL: C5");
    canvas.PaintText(0, 10, "Rx PL: C5");
  });
  EXPECT_EQ(text_.last[kWindow].size(), 2u);  // the platform's own paint ran
  EXPECT_EQ(server_->TextWindows()->LastPaint(kWindow), text_.last[kWindow]);
  EXPECT_THAT(State(), HasSubstr("\"screen\":[\"Tx PL: C5\",\"Rx PL: C5\"]"));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex_);
    return received_.find("\"kind\":\"screen\"") != std::string::npos;
  }));
  // A shorter paint replaces the whole screen: the "Tx" line from before must be gone, not merged
  // with the new one.
  server_->TextWindows()->Repaint(kWindow, [](ITextCanvas& canvas) { canvas.PaintText(0, 0, "Rx PL: C5"); });
  EXPECT_THAT(State(), HasSubstr("\"screen\":[\"Rx PL: C5\"]"));
}

}  // namespace
}  // namespace hestara::platform::posix
