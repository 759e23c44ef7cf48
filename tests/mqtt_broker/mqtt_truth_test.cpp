// What the hub is told is what the line did: absolute brightness without
// drift, the bridge's own table taken at start, a command a stalled bridge
// carried out late, the hub's registry kept clean, commands across a short
// broker outage and none after a long one, the birth message coalesced.
// Against a real mosquitto and both bridges on a simulated line with a lamp
// module at A1; the hub's own behaviour reproduced where it matters: the
// brightness sent again at every turn-on, the birth message, commands that
// are not retained.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/mqtt_broker/broker_support.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one step of the lamp's scale moves it: round(100 / 19) percent.
constexpr int kOneStep = 5;
const std::vector<std::string> kA1On = {"PC 06", "PC 62"};

class GatewayWorld {
 public:
  // brokerLines: more of the broker's configuration, "{dir}" standing for the world's directory.
  GatewayWorld(const std::string& kind, const std::string& brokerLines = "", bool persistent = false)
      : broker(world, "allow_anonymous true\n" + InDir(brokerLines), persistent) {
    client = ConnectedClient(broker.port);
    bridge = &StartBridgeIn(world, kind);
    EXPECT_EQ(world.SimControl("sim", "module A1 lamp").status, 0);
  }
  Background& StartGateway() {
    return world.Start("gateway" + std::to_string(gateways++),
                       Quote(Bin("hestara-mqtt")) + " --broker 127.0.0.1:" + std::to_string(broker.port) +
                           " --id house1 --devices A1=lamp,A2=appliance");
  }
  // The lamp's level as the simulated module has it.
  int SimLevel(const std::string& address) {
    const std::string out = world.SimControl("sim", "state").out;
    const auto at = out.find(" " + address + "=lamp:");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + address.size() + 7));
  }
  // Waits until nothing has happened on the line for a while (every command
  // handed over has gone out).
  bool LineQuiet() {
    std::string before = world.Trace("sim");
    int quietFor = 0;
    return WaitFor([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::string now = world.Trace("sim");
      quietFor = now == before ? quietFor + 100 : 0;
      before = now;
      return quietFor >= 1500;
    }, std::chrono::seconds(30));
  }
  // A set payload as the hub sends it; whether the gateway answered on the
  // brightness topic (within 10 s).
  bool Set(const std::string& payload) {
    const auto count = client->Count("hestara/house1/A1/brightness");
    client->Publish("hestara/house1/A1/set", payload);
    return WaitFor([&] { return client->Count("hestara/house1/A1/brightness") > count; }, std::chrono::seconds(10));
  }
  std::string InDir(std::string lines) const {
    for (auto at = lines.find("{dir}"); at != std::string::npos; at = lines.find("{dir}")) {
      lines.replace(at, 5, world.Dir().string());
    }
    return lines;
  }
  int A1Ons() { return brevlin_e2e::Occurrences(LineBytes(world.Trace("sim")), kA1On); }

  brevlin_e2e::BrevlinWorld world;
  TestBroker broker;
  std::unique_ptr<TestClient> client;
  Background* bridge = nullptr;
  int gateways = 0;
};

class MqttTruth : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }
};

TEST_P(MqttTruth, ABrightnessEndsWhereAskedHoweverOftenAndWhateverMovedTheLamp) {
  GatewayWorld w(GetParam());
  auto& gateway = w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  // The hub sends the brightness again at every turn-on; the gateway answers
  // each with the brightness where the lamp is.
  int answered = 0;
  for (const int target : {50, 50, 50, 20, 80}) {
    SCOPED_TRACE(target);
    answered += w.Set(std::to_string(target));
    ASSERT_TRUE(w.LineQuiet());
    EXPECT_NEAR(w.SimLevel("A1"), target, kOneStep) << w.world.Trace("sim");
  }
  EXPECT_EQ(answered, 5) << gateway.Err();
  // Another controller on the power line dims A1; 50 still ends at 50.
  const auto count = w.client->Count("hestara/house1/A1/brightness");
  ASSERT_EQ(w.world.SimControl("sim", "powerline A1 Dim 30").status, 0);
  ASSERT_TRUE(w.client->WaitMore("hestara/house1/A1/brightness", count)) << gateway.Err();
  EXPECT_TRUE(w.Set("50"));
  ASSERT_TRUE(w.LineQuiet());
  const int level = w.SimLevel("A1");
  EXPECT_NEAR(level, 50, kOneStep) << w.world.Trace("sim");
  // And the hub is told where the lamp is.
  const auto told = w.client->Last("hestara/house1/A1/brightness");
  ASSERT_TRUE(told);
  EXPECT_NEAR(std::stoi(told->first), level, kOneStep);
}

// The older bridge tells its clients its table after every change, also
// after another client's command; the serial bridge does not (its table
// follows only what is heard), see docs/mqtt.md.
TEST(MqttTruthOlderBridge, AfterAnotherClientsCommandABrightnessStillEndsWhereAsked) {
  mosquitto_lib_init();
  {
    GatewayWorld w("brevlin");
    auto& gateway = w.StartGateway();
    ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
    EXPECT_TRUE(w.Set("80"));
    ASSERT_TRUE(w.LineQuiet());
    const auto count = w.client->Count("hestara/house1/A1/brightness");
    ASSERT_EQ(w.world.Zorvctl("send \"A1 Dim 30\"").status, 0);
    ASSERT_TRUE(w.LineQuiet());
    EXPECT_TRUE(w.client->WaitMore("hestara/house1/A1/brightness", count)) << gateway.Err();
    EXPECT_TRUE(w.Set("50"));
    ASSERT_TRUE(w.LineQuiet());
    EXPECT_NEAR(w.SimLevel("A1"), 50, kOneStep) << w.world.Trace("sim");
  }
  mosquitto_lib_cleanup();
}

TEST_P(MqttTruth, AtStartTheBridgesTableReplacesWhatTheBrokerKept) {
  GatewayWorld w(GetParam());
  auto* gateway = &w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway->Err();
  ASSERT_TRUE(w.Set("ON"));
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/A1/state", "ON"));
  ASSERT_TRUE(w.LineQuiet());
  gateway->Signal("TERM");
  ASSERT_TRUE(gateway->WaitEnd());
  // Switched off on the power line while the gateway is not there.
  ASSERT_EQ(w.world.SimControl("sim", "powerline A1 Off").status, 0);
  ASSERT_TRUE(w.LineQuiet());
  ASSERT_EQ(w.client->Last("hestara/house1/A1/state")->first, "ON");  // what the broker kept
  gateway = &w.StartGateway();
  EXPECT_TRUE(w.client->WaitPayload("hestara/house1/A1/state", "OFF")) << gateway->Err();
  EXPECT_TRUE(w.client->WaitPayload("hestara/house1/A1/brightness", "0")) << gateway->Err();
  // The appliance, never heard of, is off in the bridge's table: a state, no brightness.
  EXPECT_TRUE(w.client->WaitPayload("hestara/house1/A2/state", "OFF")) << gateway->Err();
  EXPECT_FALSE(w.client->Last("hestara/house1/A2/brightness").has_value());
}

TEST_P(MqttTruth, ACommandAStalledBridgeCarriesOutLateEndsWithTheRightState) {
  GatewayWorld w(GetParam());
  auto& gateway = w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  ASSERT_TRUE(w.Set("OFF"));
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/A1/state", "OFF")) << gateway.Err();
  ASSERT_TRUE(w.LineQuiet());
  const int onsBefore = w.A1Ons();
  const auto stopped = std::chrono::steady_clock::now();
  w.bridge->Signal("STOP");
  w.client->Publish("hestara/house1/A1/set", "ON");
  // The gateway says it has no answer yet, and keeps the state as it was.
  EXPECT_TRUE(w.client->WaitAnyWith("hestara/house1/event", R"("unconfirmed":"A1 On")")) << gateway.Err();
  EXPECT_EQ(w.client->Last("hestara/house1/A1/state")->first, "OFF");
  std::this_thread::sleep_until(stopped + std::chrono::seconds(12));
  w.bridge->Signal("CONT");
  EXPECT_TRUE(WaitFor([&] { return w.A1Ons() == onsBefore + 1; })) << w.world.Trace("sim");
  EXPECT_TRUE(w.client->WaitPayload("hestara/house1/A1/state", "ON")) << gateway.Err();
  for (const auto& e : w.client->All("hestara/house1/event")) EXPECT_THAT(e, Not(HasSubstr("\"error\""))) << e;
}

INSTANTIATE_TEST_SUITE_P(Bridges, MqttTruth, ::testing::Values("gantrel", "brevlin"),
                         [](const auto& info) { return std::string(info.param); });

// What does not depend on the bridge, with the serial bridge.
class MqttHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }
};

TEST_F(MqttHub, TheRegistryKeepsOnlyWhatIsAnnouncedAndTheGatewayListensToItsOwnNode) {
  // A broker that logs every subscription.
  GatewayWorld w("gantrel", "log_type subscribe\nlog_dest file {dir}/broker.log\n");
  auto& client = w.client;
  const std::string node = "homeassistant/light/hestara_house1/";
  const std::vector<std::string> stale = {
      node + "a2/config",                               // A2 was a lamp; it is an appliance now
      node + "a5/config",                               // no longer listed
      "homeassistant/sensor/hestara_house1/zz/config",  // names no address
  };
  const std::string other = "homeassistant/light/hestara_house2/a5/config";  // another bridge's
  for (const auto& topic : stale) client->Publish(topic, R"({"command_topic":"x/set"})", true);
  client->Publish(other, R"({"command_topic":"y/set"})", true);
  ASSERT_TRUE(WaitFor([&] { return client->Last(other).has_value(); }));
  auto& gateway = w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  for (const auto& topic : stale) EXPECT_TRUE(w.client->WaitPayload(topic, "")) << topic;
  EXPECT_EQ(w.client->Last(other)->first, R"({"command_topic":"y/set"})");

  ASSERT_TRUE(WaitFor([&] { return w.client->Last(node + "a1/config").has_value(); }));
  const std::string light = w.client->Last(node + "a1/config")->first;
  EXPECT_THAT(light, HasSubstr(R"("default_entity_id":"light.hestara_house1_a1")"));
  EXPECT_THAT(light, HasSubstr(R"("origin":{"name":"hestara-mqtt")"));
  EXPECT_THAT(light, Not(HasSubstr("object_id")));
  const auto sw = w.client->Last("homeassistant/switch/hestara_house1/a2/config");
  ASSERT_TRUE(sw);
  EXPECT_THAT(sw->first, Not(HasSubstr("brightness")));
  // A switch has no brightness topic, also once it is on.
  w.client->Publish("hestara/house1/A2/set", "ON");
  EXPECT_TRUE(w.client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  EXPECT_FALSE(w.client->Last("hestara/house1/A2/brightness").has_value());
  // Only its own node's configs.
  const auto brokerLog = [&] { return ReadFile(w.world.Dir() / "broker.log"); };
  EXPECT_TRUE(WaitFor([&] { return brokerLog().find("homeassistant/+/hestara_house1/+/config") != std::string::npos; }))
      << brokerLog();
  EXPECT_THAT(brokerLog(), Not(HasSubstr("homeassistant/+/+/+/config")));
}

TEST_F(MqttHub, ACommandDuringAShortBrokerOutageReachesTheLineOnce) {
  GatewayWorld w("gantrel", "", /*persistent=*/true);
  auto& gateway = w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  ASSERT_TRUE(w.LineQuiet());
  w.client.reset();
  ASSERT_TRUE(w.broker.Stop());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  w.broker.Start();
  // Published at once, before the gateway is back (its retries are a second and more apart).
  auto publisher = ConnectedClient(w.broker.port);
  ASSERT_TRUE(publisher->Connected());
  publisher->Publish("hestara/house1/A1/set", "ON");
  EXPECT_TRUE(WaitFor([&] { return w.A1Ons() == 1; }, std::chrono::seconds(40))) << gateway.Err();
  EXPECT_TRUE(publisher->WaitPayload("hestara/house1/A1/state", "ON")) << gateway.Err();
  ASSERT_TRUE(w.LineQuiet());
  EXPECT_EQ(w.A1Ons(), 1);
}

// The broker keeps the gateway's session, and the commands queued for it,
// 30 s after the gateway has gone: a command queued while the gateway was
// away a moment reaches the line once, one queued longer ago never does.
TEST_F(MqttHub, ACommandQueuedWhileTheGatewayWasAwayLongerThanTheBoundIsNeverCarriedOut) {
  GatewayWorld w("gantrel");
  struct Case {
    const char* name;
    int awaySeconds;
    int ons;  // A1 On on the line afterwards, in all
  };
  const Case cases[] = {{"away 35 s", 35, 0}, {"away 2 s", 2, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& gateway = w.StartGateway();
    ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
    ASSERT_TRUE(w.LineQuiet());
    gateway.Signal("TERM");
    ASSERT_TRUE(gateway.WaitEnd());
    ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "offline"));
    w.client->Publish("hestara/house1/A1/set", "ON");
    std::this_thread::sleep_for(std::chrono::seconds(c.awaySeconds));
    auto& back = w.StartGateway();
    ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << back.Err();
    if (c.ons) {
      EXPECT_TRUE(WaitFor([&] { return w.A1Ons() == c.ons; })) << back.Err();
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(w.LineQuiet());
    EXPECT_EQ(w.A1Ons(), c.ons) << back.Err();
    back.Signal("TERM");
    ASSERT_TRUE(back.WaitEnd());
  }
}

// Any client of the broker can send the hub's birth message: a burst of
// them makes a handful of announcements, not one each.
TEST_F(MqttHub, BirthMessagesAreCoalesced) {
  GatewayWorld w("gantrel");
  auto& gateway = w.StartGateway();
  ASSERT_TRUE(w.client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  const std::string config = "homeassistant/light/hestara_house1/a1/config";
  ASSERT_TRUE(WaitFor([&] { return w.client->Last(config).has_value(); }));
  // Many events first (every refused payload is one): what was sent and
  // acknowledged long ago holds up no announcement.
  for (int i = 0; i < 300; ++i) w.client->Publish("hestara/house1/A1/set", "LOUDER");
  ASSERT_TRUE(WaitFor([&] { return w.client->Count("hestara/house1/event") >= 300; })) << gateway.Err();
  const auto before = w.client->Count(config);
  for (int i = 0; i < 2000; ++i) w.client->Publish("homeassistant/status", "online");
  // Everything published, taken and answered: an event of a command sent after the burst.
  const auto events = w.client->Count("hestara/house1/event");
  w.client->Publish("hestara/house1/A1/set", "LOUDER");
  ASSERT_TRUE(w.client->WaitMore("hestara/house1/event", events)) << gateway.Err();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto announced = w.client->Count(config) - before;
  EXPECT_GE(announced, 1u);
  EXPECT_LE(announced, 5u);
}

}  // namespace
}  // namespace gantrel_e2e
