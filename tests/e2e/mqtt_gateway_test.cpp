// hestara-mqtt as a process between a real broker (the distribution's
// mosquitto on a free loopback port, with a configuration of the test's own)
// and either bridge on a simulated interface (the same cases for both):
// commands from the broker reach the line, power-line traffic reaches the
// broker, discovery is retained, a restarted bridge or broker is found again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if HESTARA_HAVE_MOSQUITTO
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/posix/window_system.h"
#include "tests/e2e/brevlin_process.h"
#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;

// Port 0, left by the zeroed address, makes the kernel choose a free port; getsockname reads it
// back, and the close releases it for the broker to bind. A result of 0 means that bind or
// getsockname failed.
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// The test's own client: keeps the last payload of every topic and every
// payload of the event topic.
class TestClient {
 public:
  // Both callbacks are set before the connection starts, so no early event is missed. They run on
  // the library's loop thread and get this object as their user pointer.
  explicit TestClient(int port) {
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* c = static_cast<TestClient*>(self);
      std::lock_guard<std::mutex> lock(c->mutex_);
      std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
      // The broker sets the retain flag only on a stored message that it hands to a new
      // subscription. A live publication arrives with false, even when it was published as
      // retained.
      c->last_[m->topic] = {payload, m->retain};
      c->all_[m->topic].push_back(payload);
    });
    // Subscribing here, not after the constructor's connect, also renews the subscription when the
    // library reconnects, since a clean session keeps none.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    // The loop thread starts only after the connect call succeeded. True does not mean that the
    // subscription is in place yet, so tests wait for payloads.
    connected_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                 mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  // The disconnect lets the loop thread end, and the unforced stop joins it. Only then may the
  // handle and the maps that the callback writes to go away.
  ~TestClient() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool Connected() const { return connected_; }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  }
  // Returns a copy made under the lock, because the loop thread may replace the entry at any
  // moment. A topic not heard yet gives nullopt.
  std::optional<std::pair<std::string, bool>> Last(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = last_.find(topic);
    if (it == last_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> All(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unknown topic gives an empty list, as operator[] adds the entry; that is why the method
    // is not const.
    return all_[topic];
  }
  // Compares the latest payload only, so a value that is already held passes at once. To prove a
  // new message, the topic must hold another value first, or the client must be new.
  bool WaitPayload(const std::string& topic, const std::string& payload) {
    return WaitFor([&] {
      auto l = Last(topic);
      return l && l->first == payload;
    });
  }

 private:
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, bool>> last_;
  std::map<std::string, std::vector<std::string>> all_;
};

class MqttGateway : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }

  // The configuration names the chosen port, so it is written before the broker starts. For
  // "brevlin" the simulator is not started here: the first Bridge() call leaves that setup to
  // StartAll.
  void SetUp() override {
    port = FreePort();
    ASSERT_NE(port, 0);
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // broker reads it.
    std::ofstream(world.Dir() / "mosquitto.conf") << "listener " << port << " 127.0.0.1\n"
                                                   << "allow_anonymous true\npersistence false\n";
    StartBroker();
    if (!Older()) {
      world.StartSimulator("sim");
      world.StandardSettings();
      world.ComIndex(2);
    }
  }
  bool Older() const { return std::string(GetParam()) == "brevlin"; }
  // Also used for a restart: the port and configuration stay the same, while the counter gives
  // each process its own name, "mosquitto0" and then "mosquitto1".
  void StartBroker() {
    broker = &world.Start("mosquitto" + std::to_string(brokers++),
                "/usr/sbin/mosquitto -c " + Quote((world.Dir() / "mosquitto.conf").string()));
    client = std::make_unique<TestClient>(port);
    // The broker may not be listening yet. A client tries to connect only in its constructor, so
    // each new attempt needs a new client.
    ASSERT_TRUE(WaitFor([&] {
      if (client->Connected()) return true;
      client = std::make_unique<TestClient>(port);
      return client->Connected();
    }));
  }
  // The bridge of the case on the simulator; started again after it closed.
  Background& Bridge() {
    const std::string name = GetParam() + std::to_string(bridges++);
    if (Older()) {
      // The counter has already moved on, so 1 means the first call. A later call starts the
      // bridge alone, under a name such as "brevlin1", and keeps the running simulator.
      if (bridges == 1) return world.StartAll("RV22T");
      auto& bridge = world.StartBrevlin("", name);
      EXPECT_TRUE(world.WaitWindow(bridge)) << bridge.Err();
      return bridge;
    }
    auto& bridge = world.StartBridge("", name);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return a
    // reference.
    EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    EXPECT_TRUE(WaitForLine({"PC 00"})) << world.Trace("sim");
    return bridge;
  }
  Background& Gateway() {
    // The id becomes part of the topics the tests read, "hestara/house1/..." and "hestara_house1".
    // The device kind chooses the discovery topic: the lamp A1 is announced as a light, the
    // appliance A2 as a switch.
    return world.Start("gateway", Quote(Bin("hestara-mqtt")) + " --broker 127.0.0.1:" + std::to_string(port) +
                                      " --id house1 --devices A1=lamp,A2=appliance");
  }
  bool WaitForLine(const std::vector<std::string>& bytes) {
    return WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), bytes); });
  }

  // Declared before the client and so destroyed after it: the client disconnects while the world
  // still exists.
  brevlin_e2e::BrevlinWorld world;
  int port = 0;
  int brokers = 0;
  int bridges = 0;
  std::unique_ptr<TestClient> client;
  // Not owned; kept so that a test can signal the broker and wait for its end.
  Background* broker = nullptr;
};

TEST_P(MqttGateway, CommandsReachTheLineAndHeardTrafficReachesTheBroker) {
  auto& bridge = Bridge();
  auto& gateway = Gateway();
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();

  // Discovery, retained: a client that subscribes now still gets it.
  TestClient late(port);
  ASSERT_TRUE(late.Connected());
  ASSERT_TRUE(WaitFor([&] { return late.Last("homeassistant/switch/hestara_house1/a2/config").has_value(); }));
  const auto light = late.Last("homeassistant/light/hestara_house1/a1/config");
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->second);  // retained
  EXPECT_THAT(light->first, HasSubstr(R"("command_topic":"hestara/house1/A1/set")"));
  EXPECT_THAT(light->first, HasSubstr(R"("brightness_scale":100)"));

  client->Publish("hestara/house1/A1/set", "ON");
  // An On takes two transmissions: 66 addresses A1, then 62 is On for house A.
  EXPECT_TRUE(WaitForLine({"PC 04", "PC 66"})) << world.Trace("sim");
  EXPECT_TRUE(WaitForLine({"PC 06", "PC 62"})) << world.Trace("sim");
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A1/state", "ON"));

  // The other direction: the simulator plays a command heard on the power line, and the gateway
  // must turn it into a state and an event.
  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  ASSERT_TRUE(WaitFor([&] { return !client->All("hestara/house1/event").empty(); }));
  EXPECT_THAT(client->All("hestara/house1/event").back(), HasSubstr(R"("function":"On")"));

  // A bad payload sends nothing and says why.
  client->Publish("hestara/house1/A1/set", "LOUDER");
  // Searches every event so far, because the error need not be the latest one.
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : client->All("hestara/house1/event")) {
      if (e.find("\"error\"") != std::string::npos) return true;
    }
    return false;
  }));

  // A brightness: the bridge's "Dim To" form; the state follows.
  client->Publish("hestara/house1/A1/set", "50");
  // The announced scale is 100, so the payload is a percentage: "50" appears in gantrel's log as
  // "A1 Dim To 050%".
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A1/brightness", "50"));
  // The bridge's "Dim To" pass moves A1 with Dim or Bright on house A.
  EXPECT_TRUE(WaitFor([&] {
    // One snapshot serves both checks. Either direction will do, as the test does not fix which
    // way the level has to move.
    const auto line = LineBytes(world.Trace("sim"));
    return Contains(line, {"PC 64"}) || Contains(line, {"PC 65"});
  })) << world.Trace("sim");
  if (!Older()) {
    EXPECT_THAT(world.CommsLog(), HasSubstr("A1 Dim To 050%"));
  }
  (void)bridge;

  // The close message ends the gateway in order: offline said, exit status 0.
  // (SIGTERM takes the same way through the system watch.)
  hestara::platform::PosixWindowOptions options;
  // The lookup must use this world's runtime directory, where its processes run, to find this
  // test's gateway.
  options.runtimeDir = (world.Dir() / "run").string();
  auto windows = hestara::platform::CreatePosixWindowSystem(options);
  ASSERT_TRUE(windows);
  const auto window = windows->LookUpWindow("HestaraMqttClass", std::nullopt);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(windows->PostClose(window));
  ASSERT_TRUE(gateway.WaitEnd());
  EXPECT_EQ(gateway.ExitStatus(), 0) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "offline"));
}

TEST_P(MqttGateway, ARestartedBridgeIsFoundAndRegisteredAgain) {
  // A pointer, since the second Bridge() call below makes it refer to the new process.
  auto* bridge = &Bridge();
  auto& gateway = Gateway();
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge->WaitEnd());
  // Waiting for "offline" before the next command makes sure the gateway has noticed the loss; it
  // also makes the later "online" a new message.
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "offline")) << gateway.Err();
  // A command while the bridge is away is refused, never sent later.
  client->Publish("hestara/house1/A1/set", "ON");
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : client->All("hestara/house1/event")) {
      if (e.find("no bridge") != std::string::npos) return true;
    }
    return false;
  }));
  bridge = &Bridge();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_TRUE(WaitFor([&] { return gateway.Err().find("registered again") != std::string::npos; })) << gateway.Err();
  // Traffic heard now can reach the broker only through the new bridge, so this shows that the
  // registration works and is not merely reported.
  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  // Checked last, after later traffic has passed through, so that a command held back and sent on
  // reconnection would show in the trace.
  EXPECT_FALSE(Contains(LineBytes(world.Trace("sim")), {"PC 04", "PC 66"}));  // the refused command never went
}

TEST_P(MqttGateway, ARestartedBrokerGetsTheRetainedStateAgain) {
  Bridge();
  auto& gateway = Gateway();
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  ASSERT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  // The broker keeps nothing across its restart (persistence false): what
  // it holds afterwards the gateway has published again.
  client.reset();
  broker->Signal("TERM");
  // The old broker must have ended before the new one can bind the same port.
  ASSERT_TRUE(broker->WaitEnd());
  StartBroker();
  // The client is new and its maps started empty, so a payload seen here came from the restarted
  // broker.
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_TRUE(WaitFor([&] { return client->Last("homeassistant/light/hestara_house1/a1/config").has_value(); }));
}

TEST_P(MqttGateway, APasswordFileOthersCanReadIsRefused) {
  const auto file = world.Dir() / "pass";
  std::ofstream(file) << "secret\n";
  // Replaces the mode with 0640: the group's read bit alone is enough for the refusal.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto r = world.Run("hestara-mqtt", "--broker 127.0.0.1:" + std::to_string(port) +
                                               " --username u --password-file " + Quote(file.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("may be read by others"));
  // The message may name the file but must not repeat its content.
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("secret")));
}

// The value also becomes the test name's suffix. Any value other than "brevlin" takes the gantrel
// path in the fixture.
INSTANTIATE_TEST_SUITE_P(Bridges, MqttGateway, ::testing::Values("gantrel", "brevlin"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace gantrel_e2e
#endif
