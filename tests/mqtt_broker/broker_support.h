#pragma once
// What the MQTT broker tests share: mosquitto started on a free loopback port
// in a world's directory, the tests' own client of the broker, a bridge of
// either kind on its own simulator.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <map>
#include <mutex>

#include "tests/e2e/brevlin_process.h"
#include "tests/e2e/gantrel_process.h"
#include "tests/support/broker_config.h"
#include "tests/support/free_port.h"

namespace gantrel_e2e {

// The test's own client: keeps the last payload of every topic and every
// payload of the event topic.
class TestClient {
 public:
  // ca: connect with TLS, trusting that CA certificate.
  // ca: connect with TLS, trusting that CA certificate; user and password for
  // a broker that asks for them.
  explicit TestClient(int port, const std::string& ca = "", const std::string& user = "",
                      const std::string& password = "") {
    mosq_ = mosquitto_new(nullptr, true, this);
    if (!ca.empty()) mosquitto_tls_set(mosq_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* c = static_cast<TestClient*>(self);
      std::lock_guard<std::mutex> lock(c->mutex_);
      std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
      c->last_[m->topic] = {payload, m->retain};
      c->all_[m->topic].push_back(payload);
    });
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    connected_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
                 mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }
  ~TestClient() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  bool Connected() const { return connected_; }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
  }
  std::optional<std::pair<std::string, bool>> Last(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = last_.find(topic);
    if (it == last_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> All(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    return all_[topic];
  }
  std::size_t Count(const std::string& topic) { return All(topic).size(); }
  // Waits until the topic has had more than `count` messages.
  bool WaitMore(const std::string& topic, std::size_t count) {
    return WaitFor([&] { return Count(topic) > count; });
  }
  bool WaitPayload(const std::string& topic, const std::string& payload) {
    return WaitFor([&] {
      auto l = Last(topic);
      return l && l->first == payload;
    });
  }
  // Whether one payload of the topic so far contains the text.
  bool WaitAnyWith(const std::string& topic, const std::string& text) {
    return WaitFor([&] {
      for (const auto& p : All(topic)) {
        if (p.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

 private:
  mosquitto* mosq_ = nullptr;
  bool connected_ = false;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, bool>> last_;
  std::map<std::string, std::vector<std::string>> all_;
};

// A bridge of either kind on its own simulator "sim" in its world, with the
// port setting COM2; waits until it runs.
inline Background& StartBridgeIn(brevlin_e2e::BrevlinWorld& world, const std::string& kind) {
  world.ComIndex(2);
  if (kind == "brevlin") return world.StartAll("RV22T");
  world.StartSimulator("sim");
  world.StandardSettings();
  auto& bridge = world.StartBridge();
  EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  EXPECT_TRUE(WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), {"PC 00"}); })) << world.Trace("sim");
  return bridge;
}

// mosquitto on a free loopback port, in the directory of a world, with the
// configuration lines given besides the listener; persistent: it keeps its
// sessions and retained messages across a restart (persistence true).
struct TestBroker {
  TestBroker(brevlin_e2e::BrevlinWorld& world, const std::string& extra = "", bool persistent = false)
      : port(hestara::test_support::FreeLoopbackPort()), world_(world) {
    std::ofstream(world.Dir() / "mosquitto.conf")
        << hestara::test_support::BrokerConfig(port, persistent ? world.Dir().string() : "", extra);
    Start();
  }
  // Started again on the same port after Stop.
  void Start() {
    process = &world_.Start("mosquitto" + (starts_ ? std::to_string(starts_) : std::string()),
                            std::string(hestara::test_support::kMosquittoProgram) + " -c " + Quote((world_.Dir() / "mosquitto.conf").string()));
    ++starts_;
  }
  // Ends it in order (a persistent broker saves its sessions).
  bool Stop() {
    process->Signal("TERM");
    return process->WaitEnd();
  }
  int port;
  Background* process = nullptr;

 private:
  brevlin_e2e::BrevlinWorld& world_;
  int starts_ = 0;
};

// A client of the broker, started again until the broker takes it.
inline std::unique_ptr<TestClient> ConnectedClient(int port, const std::string& ca = "", const std::string& user = "",
                                            const std::string& password = "") {
  auto client = std::make_unique<TestClient>(port, ca, user, password);
  WaitFor([&] {
    if (client->Connected()) return true;
    client = std::make_unique<TestClient>(port, ca, user, password);
    return client->Connected();
  });
  return client;
}

}  // namespace gantrel_e2e
