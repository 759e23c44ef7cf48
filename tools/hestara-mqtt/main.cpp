// hestara-mqtt: a client of either bridge that puts its devices on an MQTT
// broker (docs/mqtt.md). One main loop (the window system's) does all the
// work; libmosquitto's network thread only hands messages over to it, and
// the command sender's thread only waits for the bridge to answer a command.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <CLI/CLI.hpp>

#include <atomic>
#include <bitset>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "bridge_common/client_sender.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/simulate_run.h"
#include "bridge_common/status_file_store.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "hestara/version.h"
#include "platform/command_line_facts.h"
#include "platform/clock_watch.h"
#include "platform/platform_factory.h"
#include "platform/private_file.h"
#include "tools/hestara-mqtt/command_sender.h"
#include "tools/hestara-mqtt/mapping.h"

namespace {

using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;
using namespace hestara_mqtt;

// The bridge's window is looked up every second while there is none, and
// every five seconds while the gateway is registered with one (a send that
// finds no window looks at once): a restarted bridge is found within that.
constexpr std::uint32_t kBridgeWatchTimer = 1;
constexpr std::uint32_t kLookForBridgeMs = 1000;
constexpr std::uint32_t kCheckBridgeMs = 5000;
// A command the bridge has not answered within a window's usual send
// time-out is said to be unconfirmed; the gateway waits on for the answer.
constexpr std::uint32_t kUnconfirmedTimer = 2;
constexpr std::uint32_t kUnconfirmedMs = 5000;
constexpr std::uint32_t kCommandWaitMs = 300000;
// Announcements asked for by the hub's birth message: one, this long after
// the first "online" of a burst.
constexpr std::uint32_t kAnnounceTimer = 3;
constexpr std::uint32_t kAnnounceDelayMs = 1000;
// Publishes handed to libmosquitto and not yet acknowledged (QoS 1) or sent
// (QoS 0); beyond it announcements wait and events are dropped.
constexpr int kMaxUnacknowledged = 256;
// How long the broker keeps the gateway's session (its subscriptions and the
// QoS 1 commands queued for it) while the gateway is away, in seconds.
constexpr int kSessionExpirySeconds = 30;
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

// A command from the broker on its way to the bridge.
struct Command {
  std::string topic;
  std::optional<int> index;       // the device of a set topic
  std::optional<SetCommand> set;  // a set payload; else `text` from the command topic
  std::string text;
};

class Gateway : public hestara::platform::IWindowHandler {
 public:
  Gateway(IWindowSystem& windows, const Options& options, std::vector<Announced> announced,
          hestara::platform::ISettingsStore* settings)
      : windows_(windows), options_(options), announced_(std::move(announced)), settings_(settings) {
    topics_.base = options.base;
    topics_.id = options.id;
    for (const auto& a : announced_) kinds_[a.index] = a.kind;
  }
  ~Gateway() override {
    sender_.reset();
    if (connector_.joinable()) connector_.join();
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
    auto senderWindows = hestara::platform::MakeWindowSystem({options_.runtimeDir, kCommandWaitMs, {}});
    if (!senderWindows) return Fail("no usable runtime directory for the command sender");
    sender_ = std::make_unique<CommandSender>(std::move(senderWindows));
    const std::string clientId = CleanId("hestara-mqtt-" + topics_.base + "-" + topics_.id);
    // A session the broker keeps while the gateway is away (not a clean
    // start): commands published meanwhile are queued for it, for as long
    // as the session expiry interval given at connecting.
    mosq_ = mosquitto_new(clientId.c_str(), false, this);
    if (!mosq_) return Fail("cannot create the MQTT client");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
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
    // Every publish handed to the library comes back here once the broker
    // has acknowledged it (QoS 1) or it has been sent (QoS 0).
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
      auto& unacknowledged = static_cast<Gateway*>(self)->unacknowledged_;
      int n = unacknowledged.load();
      while (n > 0 && !unacknowledged.compare_exchange_weak(n, n - 1)) {
      }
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
    // The library connects with MQTT 5 properties only in its blocking
    // call, so that runs on a thread of its own, which then hands the
    // connection (or the retries) to the library's network thread.
    connector_ = std::thread([this] {
      mosquitto_property* properties = nullptr;
      mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, kSessionExpirySeconds);
      const int rc = mosquitto_connect_bind_v5(mosq_, options_.host.c_str(), options_.port, 30, nullptr, properties);
      mosquitto_property_free_all(&properties);
      if (rc != MOSQ_ERR_SUCCESS) {
        windows_.Post([this, rc] {
          SayOnce("cannot connect to the broker " + options_.host + ":" + std::to_string(options_.port) + " (" +
                  mosquitto_strerror(rc) + "); retrying");
        });
        mosquitto_reconnect_async(mosq_);
      }
      if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        windows_.Post([] { Say("cannot start the MQTT network thread"); });
      }
    });
    WatchBridge();
    return true;
  }

  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    if (code == bridge_common::kCodeUpload && !data.empty() && data.size() <= 256) OnUpload(data);
    if (code == bridge_common::kCodeStatusAdvise) OnStatusAdvise(data);
    // Any nonzero reply keeps the older bridge's status advise coming.
    return 1;
  }
  void OnTimer(std::uint32_t id) override {
    if (id == kBridgeWatchTimer) WatchBridge();
    if (id == kUnconfirmedTimer) {
      windows_.KillTimer(window_, kUnconfirmedTimer);
      if (sending_) {
        Say("the bridge has not answered \"" + plan_.text + "\" yet; waiting for it");
        if (connected_) Publish(topics_.Event(), UnconfirmedJson(plan_.text, current_.topic), false, 0);
      }
    }
    if (id == kAnnounceTimer) {
      windows_.KillTimer(window_, kAnnounceTimer);
      announcePending_ = false;
      Announce();
    }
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

  // Counted before the library has it: it may call the publish callback
  // before it returns (a QoS 0 message written at once).
  void Publish(const std::string& topic, const std::string& payload, bool retain, int qos = 1) {
    ++unacknowledged_;
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain) != MOSQ_ERR_SUCCESS) {
      --unacknowledged_;
    }
  }
  bool BrokerBusy() const { return unacknowledged_.load() > kMaxUnacknowledged; }

  // The bridge's window, looked up again now and then: a new handle is a
  // bridge that started (again) and is registered with; the same handle
  // needs nothing (registering again would restart the older bridge's advise).
  void WatchBridge() {
    const WindowHandle found = windows_.LookUpWindow(BridgeClass(), BridgeTitle());
    if (found != bridge_) {
      if (found) {
        std::uint32_t reply = 0;
        const auto r =
            windows_.SendCopyData(found, window_, hestara::Code(hestara::ClientRequest::kRegister), {}, &reply);
        if (r == SendResult::kOk) {
          Say(registeredWith_ ? "bridge restarted; registered again" : "bridge found; registered");
          registeredWith_ = found;
          bridge_ = found;
          bridgeState_ = BridgeStatePayload(ReadBridgeSettings());
          TakeBridgeTable();
          PublishAvailability();
        }  // else tried again at the next watch
      } else {
        Say("bridge gone; waiting for it");
        bridge_ = 0;
        PublishAvailability();
      }
    }
    windows_.SetTimer(window_, kBridgeWatchTimer, bridge_ ? kCheckBridgeMs : kLookForBridgeMs);
  }

  // The bridge's own table, as it saves it when asked (request 4110, the
  // one the GUI sends when it closes: both bridges write "Device.sts" in
  // their working directory), taken for every device: what was heard while
  // the gateway was not there replaces what the broker kept.
  void TakeBridgeTable() {
    std::uint32_t reply = 0;
    windows_.SendCopyData(bridge_, window_, hestara::Code(hestara::ClientRequest::kGuiClosed), {}, &reply);
    if (settings_ && !files_) {
      files_ = hestara::platform::MakeFileSystem();
      settingReader_ = std::make_unique<bridge_common::CSettingReader>(*settings_, hestara::GantrelStringTable());
    }
    std::vector<std::uint8_t> rows;
    if (files_) {
      bridge_common::CStatusFile file(*files_, *settingReader_);
      const auto load = file.Load();
      if (load.found) {
        for (const auto& row : load.content.bStatus) rows.insert(rows.end(), row.begin(), row.end());
      } else {
        Say("cannot read the bridge's \"Device.sts\"; the devices' states are not known");
      }
    }
    PublishOthers(table_.TakeBridgeTable(rows));
    PublishAnnouncedStates();
    bridgeRows_ = std::move(rows);
  }

  // The older bridge advises its table to every registered client after
  // every change, also after the commands other clients send: a device
  // whose rows changed since the table before takes the new ones.
  void OnStatusAdvise(std::span<const std::uint8_t> advise) {
    if (advise.size() < 1024) return;
    if (bridgeRows_.empty()) {  // the saved table could not be read: this one instead
      bridgeRows_.assign(advise.begin(), advise.begin() + 1024);
      PublishOthers(table_.TakeBridgeTable(bridgeRows_));
      return PublishAnnouncedStates();
    }
    const auto changes = table_.TakeBridgeChanges(bridgeRows_, advise);
    bridgeRows_.assign(advise.begin(), advise.begin() + 1024);
    for (const auto& c : changes) {
      if (kinds_.count(c.index)) PublishState(c.index, c.state);
    }
    PublishOthers(changes);
  }

  // The changed devices that are not announced, when they are on or their
  // state has been published before.
  void PublishOthers(const std::vector<Change>& changes) {
    for (const auto& c : changes) {
      if (!kinds_.count(c.index) && (c.state.on || published_.test(static_cast<std::size_t>(c.index)))) {
        PublishState(c.index, c.state);
      }
    }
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
    unacknowledged_ = 0;  // what was queued before is resent by the library, not counted again
    Say("connected to the broker " + options_.host + ":" + std::to_string(options_.port));
    mosquitto_subscribe(mosq_, nullptr, topics_.SetFilter().c_str(), 1);
    if (options_.commandTopic) mosquitto_subscribe(mosq_, nullptr, topics_.Command().c_str(), 1);
    mosquitto_subscribe(mosq_, nullptr, (options_.prefix + "/status").c_str(), 1);
    mosquitto_subscribe(mosq_, nullptr, OwnConfigFilter(topics_, options_.prefix).c_str(), 1);
    PublishAvailability();
    Announce();
    for (int i = 0; i < 256; ++i) {
      if (published_.test(static_cast<std::size_t>(i)) && !kinds_.count(i)) PublishState(i, table_.At(i));
    }
    PublishAnnouncedStates();
  }

  void Announce() {
    if (!connected_) return;
    if (BrokerBusy()) return AnnounceLater();
    for (const auto& a : announced_) {
      const auto m = Discovery(topics_, options_.prefix, a);
      Publish(m.topic, m.payload, true);
    }
  }
  // At most one announcement waits, however many times it is asked for.
  void AnnounceLater() {
    if (announcePending_) return;
    announcePending_ = true;
    windows_.SetTimer(window_, kAnnounceTimer, kAnnounceDelayMs);
  }

  void PublishAnnouncedStates() {
    for (const auto& a : announced_) PublishState(a.index, table_.At(a.index));
  }

  void PublishState(int index, const DeviceState& s) {
    if (!connected_) return;
    published_.set(static_cast<std::size_t>(index & 0xFF));
    Publish(topics_.State(index), StatePayload(s), true);
    // A switch has no brightness.
    const auto kind = kinds_.find(index);
    if (kind == kinds_.end() || kind->second != Kind::kAppliance) {
      Publish(topics_.Brightness(index), BrightnessPayload(s), true);
    }
  }

  void OnUpload(std::span<const std::uint8_t> upload) {
    const std::size_t n = std::min<std::size_t>(upload.size(), static_cast<std::size_t>(upload[0]) + 1);
    upload = upload.first(n);
    // The table follows every upload; the broker gets what it can now and
    // the whole state again when it is back (OnConnect).
    const auto changes = table_.ApplyUpload(upload);
    if (!connected_) return;
    if (!BrokerBusy()) Publish(topics_.Event(), EventJson(upload), false, 0);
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
      if (command) {
        OnCommand(topic, payload);
      } else {
        OnMessage(topic, payload, retained);
      }
    });
  }

  void OnMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == options_.prefix + "/status") {
      if (payload == "online") AnnounceLater();
      return;
    }
    // A config under this bridge's node that it does not announce (any
    // more, or not as that kind) is removed from the hub.
    if (retained && !payload.empty() && IsStaleConfig(topics_, options_.prefix, announced_, topic)) {
      Publish(topic, "", true);
    }
  }

  // A command taken from the broker; it is counted in pending_ until Done.
  void OnCommand(const std::string& topic, const std::string& payload) {
    std::string why;
    Command c;
    c.topic = topic;
    c.index = topics_.AddressOfSet(topic);
    if (c.index) {
      c.set = ParseSetPayload(*c.index, payload, &why);
      if (!c.set) return Finish(why, topic);
    } else if (options_.commandTopic && topic == topics_.Command()) {
      auto text = FreeCommandText(payload, &why);
      if (!text) return Finish(why, topic);
      c.text = *text;
    } else {
      return Finish("", topic);
    }
    if (!bridge_) return Finish("no bridge", topic);
    queue_.push_back(std::move(c));
    Dispatch();
  }

  // One pending command done; refused with why unless it is empty.
  void Finish(const std::string& why, const std::string& topic) {
    pending_.fetch_sub(1);
    if (!why.empty()) Refuse(why, topic);
  }

  // The next queued command to the bridge, planned from what the gateway
  // knows once the one before has been carried out.
  void Dispatch() {
    while (!sending_ && !queue_.empty()) {
      Command c = std::move(queue_.front());
      queue_.pop_front();
      if (!bridge_) {
        Finish("no bridge", c.topic);
        continue;
      }
      PlannedCommand plan{c.text, std::nullopt};
      if (c.set) plan = PlanSetCommand(*c.index, *c.set, KnownLevel(table_.At(*c.index)));
      if (plan.text.empty()) {  // already there
        PublishState(*c.index, table_.At(*c.index));
        Finish("", c.topic);
        continue;
      }
      std::vector<std::uint8_t> bytes(plan.text.begin(), plan.text.end());
      bytes.push_back(0);  // counted with its terminator
      const bool sent = sender_->Send(bridge_, window_, hestara::Code(hestara::ClientRequest::kCommand), std::move(bytes),
                                      [this](SendResult r) { windows_.Post([this, r] { OnSent(r); }); });
      if (!sent) {
        Finish("the bridge did not take the command", c.topic);
        continue;
      }
      sending_ = true;
      current_ = std::move(c);
      plan_ = std::move(plan);
      windows_.SetTimer(window_, kUnconfirmedTimer, kUnconfirmedMs);
    }
  }

  // The bridge's answer to the command under way, or the end of the wait.
  void OnSent(SendResult r) {
    windows_.KillTimer(window_, kUnconfirmedTimer);
    sending_ = false;
    const Command c = std::move(current_);
    switch (r) {
      case SendResult::kOk:
        // Carried out: the device is where the plan takes it.
        if (c.set) {
          table_.ApplyCommand(*c.index, c.set->on, plan_.level);
          PublishState(*c.index, table_.At(*c.index));
        }
        Finish("", c.topic);
        break;
      case SendResult::kTimeout:
        // The bridge has it and may carry it out yet: what the device does is not known.
        if (c.index) {
          table_.Forget(*c.index);
          PublishState(*c.index, table_.At(*c.index));
        }
        Finish("the bridge did not answer; what the device did is not known", c.topic);
        break;
      default:
        // The bridge never read it (its window is gone or closed the connection).
        Finish("the bridge did not take the command", c.topic);
        if (r == SendResult::kNoWindow) WatchBridge();
        break;
    }
    Dispatch();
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
  std::map<int, Kind> kinds_;  // the announced devices by index
  DeviceTable table_;
  std::bitset<256> published_;  // devices whose state this run has published
  std::vector<std::uint8_t> bridgeRows_;  // the bridge's table as last taken (empty: none)
  mosquitto* mosq_ = nullptr;
  WindowHandle window_ = 0;
  WindowHandle bridge_ = 0;          // the bridge now, 0 while it is away
  WindowHandle registeredWith_ = 0;  // the last bridge registered with
  bool connected_ = false;
  std::set<std::string> troubleSaid_;  // the lines SayOnce said since the last connection
  bool announcePending_ = false;
  std::atomic<int> pending_{0};         // commands taken from the broker and not done
  std::atomic<int> unacknowledged_{0};  // publishes the broker has not acknowledged yet
  std::deque<Command> queue_;           // commands waiting for the one under way
  bool sending_ = false;                // current_ is with the bridge
  Command current_;
  PlannedCommand plan_;
  std::unique_ptr<CommandSender> sender_;
  std::thread connector_;  // the first connection to the broker
  hestara::platform::ISettingsStore* settings_;
  std::unique_ptr<hestara::platform::IFileSystem> files_;
  std::unique_ptr<bridge_common::CSettingReader> settingReader_;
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
