// hestara-mqtt: a client of either bridge that puts its devices on an MQTT
// broker (docs/mqtt.md). One main loop (the window system's) does all the
// work; libmosquitto's network thread only hands messages over to it.
#include <mosquitto.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge_common/simulate_run.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "hestara/version.h"
#include "platform/command_line_facts.h"
#include "platform/clock_watch.h"
#include "platform/platform_factory.h"
#include "platform/private_file.h"
#include "tools/hestara-mqtt/mapping.h"

namespace {

using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;
using namespace hestara_mqtt;

constexpr std::uint32_t kUploadCode = 18;
constexpr std::uint32_t kStatusAdviseCode = 4;
constexpr std::uint32_t kBridgeWatchTimer = 1;
constexpr std::uint32_t kBridgeWatchMs = 1000;
// Commands handed to the loop and not yet sent; more are refused with an error event.
constexpr int kMaxPendingCommands = 64;

void Say(const std::string& line) {
  std::fprintf(stderr, "hestara-mqtt: %s\n", line.c_str());
  std::fflush(stderr);
}

struct Options {
  std::string host = "localhost";
  int port = 1883;
  std::string base = "hestara";
  std::string id;
  std::string prefix = "homeassistant";
  std::string devices;
  std::string username;
  std::string passwordFile;
  std::string caFile;
  std::string runtimeDir;
  bool commandTopic = false;
};

// A text setting of the suite, as the bridges and zorvctl keep them: the
// default value of the key "<suite key>\<name>". Only read, never created.
std::optional<std::string> TextSetting(hestara::platform::ISettingsStore& settings, std::string_view name) {
  return settings.GetDefault(std::string(hestara::kSuiteKey) + "\\" + std::string(name));
}

class Gateway : public hestara::platform::IWindowHandler {
 public:
  Gateway(IWindowSystem& windows, const Options& options, std::vector<Announced> announced,
          hestara::platform::ISettingsStore* settings)
      : windows_(windows), options_(options), announced_(std::move(announced)), settings_(settings) {
    topics_.base = options.base;
    topics_.id = options.id;
    for (const auto& a : announced_) announcedSet_.insert(a.index);
  }
  ~Gateway() override {
    if (mosq_) {
      Publish(topics_.Availability(), "offline", true);
      mosquitto_disconnect(mosq_);
      mosquitto_loop_stop(mosq_, false);
      mosquitto_destroy(mosq_);
    }
    if (bridge_ && window_) {
      std::uint32_t reply = 0;
      windows_.SendCopyData(bridge_, window_, hestara::Code(hestara::ClientRequest::kUnregister), {}, &reply);
    }
    if (window_) windows_.DestroyWindow(window_);
  }

  bool Start(const std::string& password) {
    window_ = windows_.OpenWindow("HestaraMqttClass", "Hestara MQTT Gateway", *this);
    if (!window_) {
      Say("cannot create a window (runtime directory " +
          hestara::platform::WindowSystemLocation({options_.runtimeDir, 5000, {}}) + ")");
      return false;
    }
    const std::string clientId = CleanId("hestara-mqtt-" + topics_.base + "-" + topics_.id);
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq_) return Fail("cannot create the MQTT client");
    if (!options_.username.empty() &&
        mosquitto_username_pw_set(mosq_, options_.username.c_str(), password.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
      return Fail("cannot set the user name");
    }
    if (!options_.caFile.empty() &&
        mosquitto_tls_set(mosq_, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      return Fail("cannot use the CA file " + options_.caFile);
    }
    const std::string will = "offline";
    mosquitto_will_set(mosq_, topics_.Availability().c_str(), static_cast<int>(will.size()), will.data(), 1, true);
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    // Small messages, each wanted at once (acknowledgements, states): no
    // coalescing of writes on the socket.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      static_cast<Gateway*>(self)->windows_.Post([g = static_cast<Gateway*>(self), rc] { g->OnConnect(rc); });
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
      auto* g = static_cast<Gateway*>(self);
      g->windows_.Post([g, rc] {
        if (g->connected_) {
          Say("broker connection lost (" + std::string(mosquitto_strerror(rc)) + "); reconnecting");
        } else {
          g->SayOnce("cannot connect to the broker " + g->options_.host + ":" + std::to_string(g->options_.port) + " (" +
                     mosquitto_strerror(rc) + "); retrying");
        }
        g->connected_ = false;
      });
    });
    // The library's errors (a certificate the CA does not vouch for, a
    // refused TLS handshake) as lines of their own; its other lines are not
    // needed. None of them carries the password.
    mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
      if (level != MOSQ_LOG_ERR || !text) return;
      auto* g = static_cast<Gateway*>(self);
      g->windows_.Post([g, line = std::string(text)] { g->SayOnce("broker connection: " + line); });
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      static_cast<Gateway*>(self)->Received(m);
    });
    const int rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port, 30);
    if (rc != MOSQ_ERR_SUCCESS) Say("cannot reach the broker " + options_.host + ": " + mosquitto_strerror(rc) + "; retrying");
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return Fail("cannot start the MQTT network thread");
    if (rc != MOSQ_ERR_SUCCESS) mosquitto_reconnect_async(mosq_);
    WatchBridge();
    windows_.SetTimer(window_, kBridgeWatchTimer, kBridgeWatchMs);
    return true;
  }

  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    if (code == kUploadCode && !data.empty() && data.size() <= 256) OnUpload(data);
    if (code == kStatusAdviseCode && !seeded_) {
      // The older bridge's table, taken once per bridge to seed the gateway's.
      seeded_ = true;
      for (const auto& c : table_.Seed(data)) PublishState(c.index, c.state);
    }
    // Any nonzero reply keeps the older bridge's status advise coming (code 4).
    return 1;
  }
  void OnTimer(std::uint32_t id) override {
    if (id == kBridgeWatchTimer) WatchBridge();
  }
  void OnClose() override { windows_.Quit(0); }

 private:
  // A line about the broker connection, said once until the gateway is
  // connected again (not at every retry).
  void SayOnce(const std::string& line) {
    if (troubleSaid_.insert(line).second) Say(line);
  }

  bool Fail(const std::string& why) {
    Say(why);
    return false;
  }

  void Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 1) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
  }

  // The bridge's window, looked up again every second: a new handle is a
  // bridge that started (again) and is registered with; the same handle
  // needs nothing (registering again would restart the older bridge's advise).
  void WatchBridge() {
    const WindowHandle found = windows_.LookUpWindow(BridgeClass(), BridgeTitle());
    if (found == bridge_) return;
    if (found) {
      std::uint32_t reply = 0;
      const auto r = windows_.SendCopyData(found, window_, hestara::Code(hestara::ClientRequest::kRegister), {}, &reply);
      if (r != SendResult::kOk) return;  // tried again at the next watch
      Say(registeredWith_ ? "bridge restarted; registered again" : "bridge found; registered");
      registeredWith_ = found;
      seeded_ = false;
      bridgeState_ = BridgeStatePayload(ReadBridgeSettings());
    } else {
      Say("bridge gone; waiting for it");
    }
    bridge_ = found;
    PublishAvailability();
  }

  void PublishAvailability() {
    if (!connected_) return;
    Publish(topics_.Availability(), bridge_ ? "online" : "offline", true);
    Publish(topics_.Bridge(), bridge_ ? bridgeState_ : BridgeStatePayload(std::nullopt), true);
  }

  void OnConnect(int rc) {
    if (rc != 0) {
      SayOnce("broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
      return;
    }
    connected_ = true;
    troubleSaid_.clear();
    Say("connected to the broker " + options_.host + ":" + std::to_string(options_.port));
    mosquitto_subscribe(mosq_, nullptr, topics_.SetFilter().c_str(), 1);
    if (options_.commandTopic) mosquitto_subscribe(mosq_, nullptr, topics_.Command().c_str(), 1);
    mosquitto_subscribe(mosq_, nullptr, (options_.prefix + "/status").c_str(), 1);
    mosquitto_subscribe(mosq_, nullptr, (options_.prefix + "/+/+/+/config").c_str(), 1);
    PublishAvailability();
    Announce();
    for (int i = 0; i < 256; ++i) {
      if (table_.At(i).known) PublishState(i, table_.At(i));
    }
  }

  void Announce() {
    for (const auto& a : announced_) {
      const auto m = Discovery(topics_, options_.prefix, a);
      Publish(m.topic, m.payload, true);
    }
  }

  void PublishState(int index, const DeviceState& s) {
    Publish(topics_.State(index), StatePayload(s), true);
    if (auto b = BrightnessPayload(s)) Publish(topics_.Brightness(index), *b, true);
  }

  void OnUpload(std::span<const std::uint8_t> upload) {
    const std::size_t n = std::min<std::size_t>(upload.size(), static_cast<std::size_t>(upload[0]) + 1);
    upload = upload.first(n);
    // The table follows every upload; the broker gets what it can now and
    // the whole state again when it is back (OnConnect).
    const auto changes = table_.ApplyUpload(upload);
    if (!connected_) return;
    Publish(topics_.Event(), EventJson(upload), false, 0);
    for (const auto& c : changes) PublishState(c.index, c.state);
  }

  // On the network thread: copies what is needed and hands it to the loop.
  void Received(const mosquitto_message* m) {
    std::string topic = m->topic ? m->topic : "";
    std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(std::max(0, m->payloadlen)));
    const bool retained = m->retain;
    const bool command = topic == topics_.Command() || topics_.AddressOfSet(topic).has_value();
    if (command) {
      if (retained) return;  // never replayed late
      if (pending_.fetch_add(1) >= kMaxPendingCommands) {
        pending_.fetch_sub(1);
        Publish(topics_.Event(), ErrorJson("too many commands queued", topic), false, 0);
        return;
      }
    }
    windows_.Post([this, topic = std::move(topic), payload = std::move(payload), retained, command] {
      if (command) pending_.fetch_sub(1);
      OnMessage(topic, payload, retained);
    });
  }

  void OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == options_.prefix + "/status") {
      if (payload == "online") Announce();
      return;
    }
    if (auto index = AddressOfDiscovery(topics_, options_.prefix, topic)) {
      // A device of this bridge the hub still has from an earlier run.
      if (retained && !payload.empty() && !announcedSet_.count(*index)) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), 0, nullptr, 1, true);
      }
      return;
    }
    std::string why;
    std::optional<std::string> text;
    std::optional<SetCommand> set;
    const auto index = topics_.AddressOfSet(topic);
    if (index) {
      set = ParseSetPayload(*index, payload, &why);
      if (set) text = set->text;
    } else if (options_.commandTopic && topic == topics_.Command()) {
      text = FreeCommandText(payload, &why);
    } else {
      return;
    }
    if (!text) return Refuse(why, topic);
    if (!bridge_) return Refuse("no bridge", topic);
    std::vector<std::uint8_t> bytes(text->begin(), text->end());
    bytes.push_back(0);  // counted with its terminator
    std::uint32_t reply = 0;
    const auto r = windows_.SendCopyData(bridge_, window_, hestara::Code(hestara::ClientRequest::kCommand), bytes, &reply);
    if (r != SendResult::kOk) return Refuse("the bridge did not take the command", topic);
    if (set) {
      for (const auto& c : table_.ApplyCommand(*index, set->on, set->percent)) PublishState(c.index, c.state);
    }
  }

  void Refuse(const std::string& why, const std::string& topic) {
    Say("refused a message on " + topic + ": " + why);
    if (connected_) Publish(topics_.Event(), ErrorJson(why, topic), false, 0);
  }

  // The port and model the bridge runs with, from the settings store both
  // bridges read them from (read again for every bridge found: a restarted
  // bridge may run with other settings).
  BridgeSettings ReadBridgeSettings() {
    BridgeSettings b;
    if (!settings_) return b;
    b.comIndex = settings_->GetDword(hestara::kSuiteKey, hestara::kComIndexName);
    b.model = bridge_common::SimulatorModelName(TextSetting(*settings_, kInterfaceSetting).value_or(""));
    return b;
  }

  static std::string BridgeClass() {
    return std::string(hestara::GantrelStringTable().Get(hestara::string_ids::kMainWindowClass));
  }
  static std::string BridgeTitle() {
    return std::string(hestara::GantrelStringTable().Get(hestara::string_ids::kMainWindowTitle));
  }

  IWindowSystem& windows_;
  Options options_;
  Topics topics_;
  std::vector<Announced> announced_;
  std::set<int> announcedSet_;
  DeviceTable table_;
  mosquitto* mosq_ = nullptr;
  WindowHandle window_ = 0;
  WindowHandle bridge_ = 0;          // the bridge now, 0 while it is away
  WindowHandle registeredWith_ = 0;  // the last bridge registered with
  bool connected_ = false;
  std::set<std::string> troubleSaid_;  // the lines SayOnce said since the last connection
  bool seeded_ = false;  // the advise of the bridge registered with has seeded the table
  std::atomic<int> pending_{0};
  hestara::platform::ISettingsStore* settings_;
  std::string bridgeState_ = BridgeStatePayload(std::nullopt);
};

std::string HostId() {
  std::ifstream in("/proc/sys/kernel/hostname");
  std::string host;
  std::getline(in, host);
  return CleanId(host.empty() ? "bridge" : host);
}

// The password: from a file only its owner can read, or HESTARA_MQTT_PASSWORD.
// The file is opened first and then looked at, so the check and the read are
// of one file; it must be a regular file of this user with no permission for
// the group or others. The password itself is never written anywhere.
constexpr std::size_t kMaxPasswordFileBytes = 4096;

bool ReadPassword(const std::string& file, std::string* password) {
  if (file.empty()) {
    if (const char* env = std::getenv("HESTARA_MQTT_PASSWORD")) *password = env;
    return true;
  }
  const hestara::platform::PrivateFileRead read = hestara::platform::ReadPrivateFile(file, kMaxPasswordFileBytes);
  if (read.fault != hestara::platform::PrivateFileFault::kNone) {
    return Say("the password file: " + read.why + "; not using it"), false;
  }
  const std::string& text = read.text;
  *password = text.substr(0, text.find_first_of("\r\n"));
  return true;
}

bool ParseBroker(const std::string& broker, Options* o) {
  const auto colon = broker.rfind(':');
  o->host = broker.substr(0, colon);
  if (colon == std::string::npos) return !o->host.empty();
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(broker.substr(colon + 1), &used);
    if (used != broker.size() - colon - 1) port = 0;
  } catch (...) {
    port = 0;
  }
  if (port < 1 || port > 65535 || o->host.empty()) return false;
  o->port = port;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before any thread exists and before anything that takes
  // time: SIGTERM and its kind blocked, to reach the system watch, which
  // closes the gateway in order (availability "offline", unregistered from
  // the bridge). A signal that comes earlier than the watch waits for it.
  hestara::platform::SetUpProgramSignals();

  Options o;
  std::string broker;
  CLI::App app{"hestara-mqtt: the bridge's devices on an MQTT broker (docs/mqtt.md)", "hestara-mqtt"};
  app.set_help_flag("-h,--help", "this text");
  app.set_version_flag("--version", hestara::VersionText("hestara-mqtt"), "the program's version");
  app.footer(std::string(hestara::platform::ProgramCommandLineFacts().endRequests) +
             " end it in order (\"offline\" on the broker, unregistered from the bridge).\n"
             "Exit status: 0 after an end asked for; 1 it cannot start (the password or CA file, the runtime\n"
             "directory, the MQTT client; the reason on standard error); 2 a command line that cannot be read\n"
             "(also a bad broker address).");
  app.add_option("--broker", broker, "the broker, HOST[:PORT] (default the setting MqttBroker, else localhost:1883)");
  app.add_option("--base", o.base, "the base topic (default the setting MqttBaseTopic, else hestara)");
  app.add_option("--id", o.id, "the bridge id under the base topic (default the setting MqttBridgeId, else the host name)");
  app.add_option("--discovery-prefix", o.prefix,
                 "the hub's discovery prefix (default the setting MqttDiscoveryPrefix, else homeassistant)");
  app.add_option("--devices", o.devices,
                 "devices announced to the hub, \"A1=lamp,A2=appliance,B3=twoway\" (default the setting MqttDevices)");
  app.add_option("--username", o.username, "the broker's user name (default the setting MqttUsername)");
  app.add_option("--password-file", o.passwordFile,
                 "a file of yours only (chmod 600) holding the password (default the setting MqttPasswordFile, "
                 "else the environment's HESTARA_MQTT_PASSWORD)");
  app.add_option("--tls-ca", o.caFile, "connect with TLS, trusting this CA certificate file (default the setting MqttTlsCa)");
  app.add_option("--runtime-dir", o.runtimeDir,
                 "where the bridge's windows are (default: " +
                     std::string(hestara::platform::ProgramCommandLineFacts().runtimeDefault) + ")");
  app.add_flag("--allow-command-topic", o.commandTopic, "take any command text on <base>/<id>/command");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fputs(hestara::UsageErrorLine("hestara-mqtt", e.what()).c_str(), stderr);
    return 2;
  }

  // The settings store the bridges use: the gateway's own settings (where the
  // command line gives nothing) and the bridge's port and model.
  auto settings = hestara::platform::MakeSettingsStore(hestara::platform::DefaultSettingsLocation());
  // The gateway's settings under the suite's key; the command line wins.
  const struct {
    const char* setting;
    const char* option;
    std::string* value;
  } fromSettings[] = {
      {"MqttBroker", "--broker", &broker},  // HOST[:PORT], as --broker
      {"MqttBaseTopic", "--base", &o.base},
      {"MqttBridgeId", "--id", &o.id},
      {"MqttDiscoveryPrefix", "--discovery-prefix", &o.prefix},
      {"MqttDevices", "--devices", &o.devices},
      {"MqttUsername", "--username", &o.username},
      {"MqttPasswordFile", "--password-file", &o.passwordFile},
      {"MqttTlsCa", "--tls-ca", &o.caFile},
  };
  for (const auto& f : fromSettings) {
    if (!settings || app.count(f.option) > 0) continue;
    if (auto v = TextSetting(*settings, f.setting); v && !v->empty()) *f.value = *v;
  }
  if (!broker.empty() && !ParseBroker(broker, &o)) {
    std::fputs(hestara::UsageErrorLine("hestara-mqtt", "bad broker address " + broker + " (--broker or the setting MqttBroker: HOST[:PORT])").c_str(), stderr);
    return 2;
  }
  o.id = CleanId(o.id.empty() ? HostId() : o.id);
  std::vector<std::string> bad;
  auto announced = ParseDeviceList(o.devices, &bad);
  for (const auto& b : bad) Say("skipped the device entry \"" + b + "\"");
  std::string password;
  if (!ReadPassword(o.passwordFile, &password)) return 1;
  if (!o.caFile.empty() && access(o.caFile.c_str(), R_OK) != 0) return Say("cannot read the CA file " + o.caFile), 1;

  hestara::platform::WindowSystemOptions wo;
  wo.location = o.runtimeDir;
  auto windows = hestara::platform::MakeWindowSystem(wo);
  if (!windows) return Say("no usable runtime directory"), 1;
  mosquitto_lib_init();
  int status = 1;
  {
    Gateway gateway(*windows, o, std::move(announced), settings.get());
    hestara::platform::SystemWatchCallbacks callbacks;
    callbacks.onTerminate = [&windows] { windows->Post([&windows] { windows->Quit(0); }); };
    const auto watch = hestara::platform::StartSystemWatch(std::move(callbacks));
    if (gateway.Start(password)) {
      Say("running as " + o.base + "/" + o.id + " on " + o.host + ":" + std::to_string(o.port) +
          (o.caFile.empty() ? "" : " with TLS"));
      status = windows->Run();
    }
  }
  mosquitto_lib_cleanup();
  return status;
}
