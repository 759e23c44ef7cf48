// hestara-mqtt as a process between a real broker (the distribution's
// mosquitto on a free loopback port, with a configuration of the test's own)
// and either bridge on a simulated interface (the same cases for both):
// commands from the broker reach the line, power-line traffic reaches the
// broker, discovery is retained, a restarted bridge or broker is found again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "platform/posix/posix_window_system.h"
#include "tests/mqtt_broker/broker_support.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;

class MqttGateway : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }

  void SetUp() override {
    port = hestara::test_support::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    std::ofstream(world.Dir() / "mosquitto.conf") << "listener " << port << " 127.0.0.1\n"
                                                   << "allow_anonymous true\npersistence false\n";
    StartBroker();
    if (!Older()) {
      world.StartSimulator("sim");
      world.StandardSettings();
    }
    world.ComIndex(2);  // what the bridge topic reports as the port
  }
  bool Older() const { return std::string(GetParam()) == "brevlin"; }
  void StartBroker() {
    broker = &world.Start("mosquitto" + std::to_string(brokers++),
                "/usr/sbin/mosquitto -c " + Quote((world.Dir() / "mosquitto.conf").string()));
    client = std::make_unique<TestClient>(port);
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
      if (bridges == 1) return world.StartAll("RV22T");
      auto& bridge = world.StartBrevlin("", name);
      EXPECT_TRUE(world.WaitWindow(bridge)) << bridge.Err();
      return bridge;
    }
    auto& bridge = world.StartBridge("", name);
    EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    EXPECT_TRUE(WaitForLine({"PC 00"})) << world.Trace("sim");
    return bridge;
  }
  Background& Gateway() {
    return world.Start("gateway", Quote(Bin("hestara-mqtt")) + " --broker 127.0.0.1:" + std::to_string(port) +
                                      " --id house1 --devices A1=lamp,A2=appliance");
  }
  bool WaitForLine(const std::vector<std::string>& bytes) {
    return WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), bytes); });
  }

  brevlin_e2e::BrevlinWorld world;
  int port = 0;
  int brokers = 0;
  int bridges = 0;
  std::unique_ptr<TestClient> client;
  Background* broker = nullptr;
};

TEST_P(MqttGateway, CommandsReachTheLineAndHeardTrafficReachesTheBroker) {
  auto& bridge = Bridge();
  // A device of this bridge left on the broker by an earlier run, no longer listed.
  const std::string stale = "homeassistant/light/hestara_house1/a5/config";
  client->Publish(stale, R"({"command_topic":"hestara/house1/A5/set"})", true);
  ASSERT_TRUE(WaitFor([&] { return client->Last(stale).has_value(); }));
  auto& gateway = Gateway();
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  // The bridge's own state: its port and model from the settings it runs with.
  EXPECT_TRUE(client->WaitPayload("hestara/house1/bridge", R"({"state":"running","port":"COM2","model":"RV22T"})"))
      << gateway.Err();

  // Discovery, retained: a client that subscribes now still gets it.
  TestClient late(port);
  ASSERT_TRUE(late.Connected());
  ASSERT_TRUE(WaitFor([&] { return late.Last("homeassistant/switch/hestara_house1/a2/config").has_value(); }));
  const auto light = late.Last("homeassistant/light/hestara_house1/a1/config");
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->second);  // retained
  EXPECT_THAT(light->first, HasSubstr(R"("command_topic":"hestara/house1/A1/set")"));
  EXPECT_THAT(light->first, HasSubstr(R"("brightness_scale":100)"));
  // The stale one is removed from the hub: an empty retained config.
  EXPECT_TRUE(client->WaitPayload(stale, "")) << gateway.Err();

  client->Publish("hestara/house1/A1/set", "ON");
  EXPECT_TRUE(WaitForLine({"PC 04", "PC 66"})) << world.Trace("sim");
  EXPECT_TRUE(WaitForLine({"PC 06", "PC 62"})) << world.Trace("sim");
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A1/state", "ON"));

  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  ASSERT_TRUE(WaitFor([&] { return !client->All("hestara/house1/event").empty(); }));
  EXPECT_THAT(client->All("hestara/house1/event").back(), HasSubstr(R"("function":"On")"));

  // A bad payload sends nothing and says why.
  client->Publish("hestara/house1/A1/set", "LOUDER");
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : client->All("hestara/house1/event")) {
      if (e.find("\"error\"") != std::string::npos) return true;
    }
    return false;
  }));

  // A brightness: planned from A1's known level (full, after the On) into a
  // Dim on the lamp's own steps; the state says where the lamp ends.
  client->Publish("hestara/house1/A1/set", "50");
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A1/brightness", "53"));
  EXPECT_TRUE(WaitForLine({"PC 56", "PC 64"})) << world.Trace("sim");  // 10 steps, A Dim
  if (!Older()) {
    EXPECT_THAT(world.CommsLog(), HasSubstr("A1 Dim 045%"));
  }
  (void)bridge;

  // The close message ends the gateway in order: offline said, exit status 0.
  // (SIGTERM takes the same way through the system watch.)
  hestara::platform::PosixWindowOptions options;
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
  auto* bridge = &Bridge();
  auto& gateway = Gateway();
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge->WaitEnd());
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "offline")) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/bridge", R"({"state":"away"})")) << gateway.Err();
  // A command while the bridge is away is refused, never sent later.
  client->Publish("hestara/house1/A1/set", "ON");
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& e : client->All("hestara/house1/event")) {
      if (e.find("no bridge") != std::string::npos) return true;
    }
    return false;
  }));
  // The bridge comes back on another port: the bridge topic says so.
  world.ComIndex(3);
  if (!Older()) world.MapPort(3, world.SimLine("sim"));
  bridge = &Bridge();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/bridge", R"({"state":"running","port":"COM3","model":"RV22T"})"))
      << gateway.Err();
  EXPECT_TRUE(WaitFor([&] { return gateway.Err().find("registered again") != std::string::npos; })) << gateway.Err();
  // The hub saw it in this order: online, offline while away, online again.
  const auto said = client->All("hestara/house1/availability");
  const std::vector<std::string> expected = {"online", "offline", "online"};
  EXPECT_TRUE(std::search(said.begin(), said.end(), expected.begin(), expected.end()) != said.end())
      << ::testing::PrintToString(said);
  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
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
  ASSERT_TRUE(broker->WaitEnd());
  StartBroker();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  EXPECT_TRUE(WaitFor([&] { return client->Last("homeassistant/light/hestara_house1/a1/config").has_value(); }));
}

TEST_P(MqttGateway, APasswordFileOthersCanReadIsRefused) {
  const auto file = world.Dir() / "pass";
  std::ofstream(file) << "secret\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto r = world.Run("hestara-mqtt", "--broker 127.0.0.1:" + std::to_string(port) +
                                               " --username u --password-file " + Quote(file.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("may be read or written by others"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("secret")));
}

INSTANTIATE_TEST_SUITE_P(Bridges, MqttGateway, ::testing::Values("gantrel", "brevlin"),
                         [](const auto& info) { return std::string(info.param); });

// Two bridges, each on its own simulator, runtime directory and settings,
// with a gateway each under its own bridge id on one broker.
class MqttTwoBridges : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }
  brevlin_e2e::BrevlinWorld first;
  brevlin_e2e::BrevlinWorld second;
};

TEST_P(MqttTwoBridges, EachAddressUnderItsOwnBridgeAndCommandsOnlyOnTheirOwnLine) {
  TestBroker broker(first, "allow_anonymous true\n");
  auto client = ConnectedClient(broker.port);
  ASSERT_TRUE(client->Connected());
  StartBridgeIn(first, GetParam().first);
  StartBridgeIn(second, GetParam().second);
  const std::string to = " --broker 127.0.0.1:" + std::to_string(broker.port) + " --devices A1=lamp";
  auto& one = first.Start("gateway", Quote(Bin("hestara-mqtt")) + to + " --id house1");
  auto& two = second.Start("gateway", Quote(Bin("hestara-mqtt")) + to + " --id house2");
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << one.Err();
  ASSERT_TRUE(client->WaitPayload("hestara/house2/availability", "online")) << two.Err();

  // Commands: A1 On for the first, B2 Off for the second.
  client->Publish("hestara/house1/A1/set", "ON");
  client->Publish("hestara/house2/B2/set", "OFF");
  const std::vector<std::string> a1Address = {"PC 04", "PC 66"}, a1On = {"PC 06", "PC 62"};
  const std::vector<std::string> b2Address = {"PC 04", "PC EE"}, b2Off = {"PC 06", "PC E3"};
  EXPECT_TRUE(WaitFor([&] {
    const auto line = LineBytes(first.Trace("sim"));
    return Contains(line, a1Address) && Contains(line, a1On);
  })) << first.Trace("sim");
  EXPECT_TRUE(WaitFor([&] {
    const auto line = LineBytes(second.Trace("sim"));
    return Contains(line, b2Address) && Contains(line, b2Off);
  })) << second.Trace("sim");
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A1/state", "ON"));
  EXPECT_TRUE(client->WaitPayload("hestara/house2/B2/state", "OFF"));
  // Heard traffic: each line's under its own bridge.
  ASSERT_EQ(first.SimControl("sim", "powerline A2 On").status, 0);
  ASSERT_EQ(second.SimControl("sim", "powerline C3 On").status, 0);
  EXPECT_TRUE(client->WaitPayload("hestara/house1/A2/state", "ON")) << one.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house2/C3/state", "ON")) << two.Err();
  // Every message of both has arrived by now; nothing crossed over.
  EXPECT_FALSE(Contains(LineBytes(first.Trace("sim")), b2Address)) << first.Trace("sim");
  EXPECT_FALSE(Contains(LineBytes(second.Trace("sim")), a1Address)) << second.Trace("sim");
  for (const char* topic : {"hestara/house2/A2/state", "hestara/house1/B2/state", "hestara/house1/C3/state"}) {
    EXPECT_FALSE(client->Last(topic).has_value()) << topic;
  }
  // A1, announced by both, has each bridge's own state: on only on the first line.
  EXPECT_EQ(client->Last("hestara/house2/A1/state")->first, "OFF");
  // The hub sees two devices, not one.
  EXPECT_TRUE(client->Last("homeassistant/light/hestara_house1/a1/config").has_value());
  EXPECT_TRUE(client->Last("homeassistant/light/hestara_house2/a1/config").has_value());
}

INSTANTIATE_TEST_SUITE_P(Pairs, MqttTwoBridges,
                         ::testing::Values(std::make_pair("gantrel", "gantrel"), std::make_pair("gantrel", "brevlin")),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

// The broker's access: TLS with a CA the test makes, a user name and a
// password file, from the command line or the settings; refused ones with a
// clear line on standard error. No bridge: the gateway says "offline" then.
class MqttBrokerAccess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mosquitto_lib_init(); }
  static void TearDownTestSuite() { mosquitto_lib_cleanup(); }
  // A CA (ca.crt), a server certificate of 127.0.0.1 it signed, and a CA
  // that signed nothing (other.crt), made now in the world's directory.
  bool MakeCertificates() {
    const std::string d = Quote(world.Dir().string());
    std::ofstream(world.Dir() / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    const std::string script = "cd " + d + " && openssl req -x509" + ec + " -keyout ca.key -out ca.crt -subj /CN=TestCA" +
                               " && openssl req -x509" + ec + " -keyout other.key -out other.crt -subj /CN=OtherCA" +
                               " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
                               " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial" +
                               " -out server.crt -days 2 -extfile san.ext";
    return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  std::string File(const std::string& name) const { return (world.Dir() / name).string(); }
  std::string TlsListener() const {
    return "cafile " + File("ca.crt") + "\ncertfile " + File("server.crt") + "\nkeyfile " + File("server.key") + "\n";
  }
  // A password file of the broker's with one user.
  bool MakeBrokerUser(const std::string& user, const std::string& password) {
    return std::system(("mosquitto_passwd -b -c " + Quote(File("broker.passwd")) + " " + user + " " + password +
                        " >/dev/null 2>&1").c_str()) == 0;
  }
  void WritePasswordFile(const std::string& password, fs::perms perms) {
    std::ofstream(File("gateway.pass")) << password << "\n";
    fs::permissions(File("gateway.pass"), perms);
  }

  brevlin_e2e::BrevlinWorld world;
};

TEST_F(MqttBrokerAccess, TlsAndUserFromTheCommandLineOrTheSettingsAndRefusalsSaySo) {
  ASSERT_TRUE(MakeCertificates());
  ASSERT_TRUE(MakeBrokerUser("house", "s3cret-word"));
  TestBroker broker(world, TlsListener() + "allow_anonymous false\npassword_file " + File("broker.passwd") + "\n");
  auto client = ConnectedClient(broker.port, File("ca.crt"), "house", "s3cret-word");
  ASSERT_TRUE(client->Connected());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string arguments;
    std::string password;  // written to gateway.pass, chmod 600
    const char* refusal;   // nullptr: connects
  };
  const std::string ca = " --tls-ca " + Quote(File("ca.crt"));
  const std::string user = " --username house --password-file " + Quote(File("gateway.pass"));
  const Case cases[] = {
      {"options", {}, ca + user, "s3cret-word", nullptr},
      {"settings",
       {{"MqttTlsCa", File("ca.crt")},
        {"MqttUsername", "house"},
        {"MqttPasswordFile", File("gateway.pass")},
        {"MqttDevices", "B7=appliance"}},
       "",
       "s3cret-word",
       nullptr},
      {"wrong CA", {}, " --tls-ca " + Quote(File("other.crt")) + user, "s3cret-word", "certificate verify failed"},
      {"no TLS", {}, user, "s3cret-word", "cannot connect to the broker"},
      {"wrong password", {}, ca + user, "not-the-word", "broker refused the connection"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on its own settings: the ones of the case only.
    std::error_code ignored;
    fs::remove(world.Dir() / "settings.reg", ignored);
    for (const auto& [name, value] : c.settings) world.Setting(name, value);
    WritePasswordFile(c.password, fs::perms::owner_read | fs::perms::owner_write);
    const std::string id = "access" + std::to_string(run);
    auto& gateway = world.Start("gateway" + std::to_string(run++), Quote(Bin("hestara-mqtt")) + " --broker 127.0.0.1:" +
                                                                       std::to_string(broker.port) + " --id " + id +
                                                                       c.arguments);
    if (!c.refusal) {
      EXPECT_TRUE(client->WaitPayload("hestara/" + id + "/availability", "offline")) << gateway.Err();
      EXPECT_TRUE(client->WaitPayload("hestara/" + id + "/bridge", R"({"state":"away"})")) << gateway.Err();
      EXPECT_THAT(gateway.Err(), HasSubstr("connected to the broker"));
      // The devices of the settings, when the case has them, are announced.
      const bool devices = std::any_of(c.settings.begin(), c.settings.end(),
                                       [](const auto& setting) { return setting.first == "MqttDevices"; });
      EXPECT_EQ(WaitFor([&] { return client->Last("homeassistant/switch/hestara_" + id + "/b7/config").has_value(); },
                        devices ? std::chrono::seconds(20) : std::chrono::seconds(1)),
                devices);
    } else {
      EXPECT_TRUE(WaitFor([&] { return gateway.Err().find(c.refusal) != std::string::npos; })) << gateway.Err();
      EXPECT_THAT(gateway.Err(), ::testing::Not(HasSubstr("connected to the broker")));
      EXPECT_FALSE(client->Last("hestara/" + id + "/availability").has_value());
    }
    EXPECT_THAT(gateway.Err(), ::testing::Not(HasSubstr("s3cret")));
    EXPECT_THAT(gateway.Err(), ::testing::Not(HasSubstr("not-the-word")));
    gateway.Signal("TERM");
    EXPECT_TRUE(gateway.WaitEnd()) << gateway.Err();
    EXPECT_EQ(gateway.ExitStatus(), 0) << gateway.Err();
  }
}

TEST_F(MqttBrokerAccess, APasswordFileNotTheUsersOwnIsRefusedBeforeConnecting) {
  struct Case {
    const char* name;
    fs::perms perms;
    const char* why;
  };
  const Case cases[] = {
      {"group may read", fs::perms::owner_read | fs::perms::group_read, "may be read or written by others"},
      {"others may read", fs::perms::owner_read | fs::perms::others_read, "may be read or written by others"},
      {"group may write", fs::perms::owner_read | fs::perms::group_write, "may be read or written by others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePasswordFile("hidden-word", c.perms);
    const auto r = world.Run("hestara-mqtt", "--broker 127.0.0.1:1 --username u --password-file " +
                                                 Quote(File("gateway.pass")));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr(c.why));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr("hidden-word")));
  }
  // A directory or a link in its place is no password file either.
  fs::remove(File("gateway.pass"));
  fs::create_symlink(File("elsewhere"), File("gateway.pass"));
  WritePasswordFile("x", fs::perms::owner_read | fs::perms::owner_write);  // through the link
  const auto linked = world.Run("hestara-mqtt", "--broker 127.0.0.1:1 --password-file " + Quote(File("gateway.pass")));
  EXPECT_EQ(linked.status, 1);
  EXPECT_THAT(linked.err, HasSubstr("is a symbolic link"));
  // A CA file that is not there ends the gateway at once, saying which.
  const auto noCa = world.Run("hestara-mqtt", "--broker 127.0.0.1:1 --tls-ca " + Quote(File("missing.crt")));
  EXPECT_EQ(noCa.status, 1);
  EXPECT_THAT(noCa.err, HasSubstr("cannot read the CA file " + File("missing.crt")));
}

// Every thread of the gateway blocks the signals that ask it to end, so
// they reach the system watch only: SIGTERM ends it in order (status 0,
// "offline"), never by the signal's default action.
TEST_F(MqttBrokerAccess, EveryThreadLeavesSigtermToTheWatchAndSigtermEndsInOrder) {
  TestBroker broker(world, "allow_anonymous true\n");
  auto client = ConnectedClient(broker.port);
  ASSERT_TRUE(client->Connected());
  StartBridgeIn(world, "gantrel");
  auto& gateway = world.Start("gateway", Quote(Bin("hestara-mqtt")) + " --broker 127.0.0.1:" +
                                             std::to_string(broker.port) + " --id house1");
  ASSERT_TRUE(client->WaitPayload("hestara/house1/availability", "online")) << gateway.Err();
  const fs::path tasks = fs::path("/proc") / std::to_string(gateway.Pid()) / "task";
  int threads = 0;
  for (const auto& task : fs::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    std::string blocked;
    while (std::getline(in, line)) {
      if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(7);
    }
    ASSERT_FALSE(blocked.empty()) << task.path();
    const unsigned long long mask = std::stoull(blocked, nullptr, 16);
    EXPECT_TRUE(mask & (1ULL << (SIGTERM - 1))) << task.path() << ": SigBlk" << blocked;
    EXPECT_TRUE(mask & (1ULL << (SIGINT - 1))) << task.path() << ": SigBlk" << blocked;
    ++threads;
  }
  EXPECT_GE(threads, 2);  // the main loop and at least the broker's network thread
  gateway.Signal("TERM");
  ASSERT_TRUE(gateway.WaitEnd()) << gateway.Err();
  EXPECT_EQ(gateway.ExitStatus(), 0) << gateway.Err();
  EXPECT_TRUE(client->WaitPayload("hestara/house1/availability", "offline"));
}

}  // namespace
}  // namespace gantrel_e2e
