#pragma once

// Helpers for the messaging tests only (header-only, never linked into the programs): a foreign
// MQTT client built directly on libmosquitto that sees topics, QoS and payloads exactly as the broker
// delivers them, a way to wait until subscriptions are live, and a reader of the log file.

#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/mqtt/client.h"
#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::mqtt::testing {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Received {
  std::string topic;  // full topic, root included
  std::string payload;
  int qos = 0;
  bool retained = false;
};

// A plain libmosquitto client on its own thread. Without a given id each peer gets its own, since a
// second connection under the same id would make the broker drop the first.
class RawPeer {
 public:
  explicit RawPeer(int port, const std::string& id = "") {
    static std::atomic<int> serial{0};
    const std::string client_id = id.empty() ? "raw-peer-" + std::to_string(++serial) : id;
    mosquitto_lib_init();
    mosq_ = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* ud, int rc) {
      auto* self = static_cast<RawPeer*>(ud);
      std::lock_guard lock(self->mu_);
      self->connected_ = rc == 0;
      self->cv_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* ud, int, int, const int*) {
      auto* self = static_cast<RawPeer*>(ud);
      std::lock_guard lock(self->mu_);
      ++self->subacks_;
      self->cv_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* ud, const mosquitto_message* m) {
      auto* self = static_cast<RawPeer*>(ud);
      Received r{m->topic,
                 std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)),
                 m->qos, m->retain};
      std::function<void(const Received&)> hook;
      {
        std::lock_guard lock(self->mu_);
        self->received_.push_back(r);
        hook = self->on_message_;
        self->cv_.notify_all();
      }
      if (hook) hook(r);
    });
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [this] { return connected_; });
  }
  ~RawPeer() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool Connected() {
    std::lock_guard lock(mu_);
    return connected_;
  }

  // Subscribes (full topic) and waits for the broker's acknowledgement.
  bool Subscribe(const std::string& filter, int qos = 2) {
    int before;
    {
      std::lock_guard lock(mu_);
      before = subacks_;
    }
    if (mosquitto_subscribe(mosq_, nullptr, filter.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return subacks_ > before; });
  }

  bool Publish(const std::string& topic, const std::string& payload, int qos = 1, bool retained = false) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                             qos, retained) == MOSQ_ERR_SUCCESS;
  }

  // Called on the peer's thread for every message, after it is recorded.
  void OnMessage(std::function<void(const Received&)> hook) {
    std::lock_guard lock(mu_);
    on_message_ = std::move(hook);
  }

  std::vector<Received> Messages() {
    std::lock_guard lock(mu_);
    return received_;
  }

  // Waits until a message on this full topic has arrived and returns the first one.
  std::optional<Received> WaitFor(const std::string& topic, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    std::optional<Received> found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& r : received_)
        if (r.topic == topic) {
          found = r;
          return true;
        }
      return false;
    });
    return found;
  }

 private:
  mosquitto* mosq_ = nullptr;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool connected_ = false;
  int subacks_ = 0;
  std::vector<Received> received_;
  std::function<void(const Received&)> on_message_;
};

// Returns once every subscription the client made before the call is live at the broker: the broker
// handles one client's packets in order, so a message on a fresh topic coming back proves it.
inline bool SyncSubscriptions(const Client& client) {
  static std::atomic<int> counter{0};
  std::string topic = "test/sync/" + GetClientId(client) + "/" + std::to_string(counter++);
  auto got = std::make_shared<std::promise<void>>();
  auto fut = got->get_future();
  auto once = std::make_shared<std::once_flag>();
  if (!Subscribe(client, topic, 1,
                 [got, once](const Message&) { std::call_once(*once, [&] { got->set_value(); }); }))
    return false;
  if (!Publish(client, topic, 1, false, std::string("sync"))) return false;
  bool ok = fut.wait_for(10s) == std::future_status::ready;
  Unsubscribe(client, topic);
  return ok;
}

// Writes every log line, trace level included, to the sandbox's log file and reads them back.
class LogCapture {
 public:
  LogCapture() {
    std::error_code ec;
    std::filesystem::remove(util::GetSystemDataDirFullPath(kApp, {"AppLog"}) / "applog.log", ec);
    util::SetConsoleLogging(false);
    util::InitLogger(kApp, util::Level::kTrace);
  }
  ~LogCapture() {
    util::InitLogger(kApp, util::Level::kDebug);
    util::ResetLoggerForTest();
    util::SetConsoleLogging(true);
  }

  std::vector<nlohmann::json> Lines(const std::string& message) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(util::GetSystemDataDirFullPath(kApp, {"AppLog"}) / "applog.log");
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("message", "") == message) out.push_back(j);
    }
    return out;
  }

  bool WaitFor(const std::string& message, std::chrono::milliseconds limit = 10s) const {
    return WaitUntil([&] { return !Lines(message).empty(); }, limit);
  }

 private:
  static constexpr const char* kApp = "Volara Test";
};

inline ClientConfig LocalConfig(int port, const ClientType& type = kClientControl, uint64_t t_num = 0) {
  ClientConfig cfg;
  cfg.ClientType = type;
  cfg.TNum = t_num;
  cfg.Host = "127.0.0.1";
  cfg.Port = static_cast<uint64_t>(port);
  return cfg;
}

// A connected client, or an empty handle when it could not connect within the limit.
inline Client ConnectedClient(ClientConfig cfg) {
  Client c = NewClient(std::move(cfg));
  Connect(c);
  if (!WaitUntil([&] { return IsConnected(c); })) {
    Disconnect(c);
    return Client();
  }
  return c;
}

}  // namespace volara::mqtt::testing
