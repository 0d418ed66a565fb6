#pragma once

// The lane's voice on the range network: connects under the lane's target number, announces itself,
// turns the range officer's commands and questions into bus events, keeps a running picture of the
// lane (TargetInfo) and publishes it every second and whenever its event or shooter changes, and forwards
// shots, scores, flag changes, restored logs and the aiming trace. A second lane announcing the same number
// makes this one leave.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/ope/parameters.h"
#include "common/util/mutex.h"

namespace volara::lane::mqttapi {

class MqttApi {
 public:
  MqttApi();
  ~MqttApi();
  MqttApi(const MqttApi&) = delete;
  MqttApi& operator=(const MqttApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Registers the bus subscribers; does nothing without a context.
  void InitHandler();

  // Returns at once; progress arrives as "ChangedBrokerStatus".
  void Connect(uint64_t target_number, const std::string& protocol, const std::string& host, uint64_t port,
               const std::string& user, const std::string& password, const std::string& ca_path,
               const std::string& client_cert_path, const std::string& client_key_path);
  // Harmless when nothing is connected.
  void Disconnect();

  mqtt::ope::ChangeEventParameter NewChangeEventParameter() const { return {}; }
  mqtt::ope::ChangeLaneConfigParameter NewChangeLaneConfigParametero() const { return {}; }

  // What the next periodic publication would send (tests, the shell).
  entity::TargetInfo LatestTargetInfo();
  // The last "ChangedBrokerStatus" sent, for a page that attaches later ("DISCONNECTED" at first).
  std::string GetBrokerStatus();
  std::string ClientId();

 private:
  // One connect request: its client and its periodic publisher.
  struct Session {
    mqtt::Client client;
    uint64_t t_num = 0;
    std::string protocol, host, user;
    uint64_t port = 0;
    util::Mutex mu;
    util::CondVar cv;
    bool stop GUARDED_BY(mu) = false;
    bool publisher_started GUARDED_BY(mu) = false;
    std::thread publisher;
  };

  std::pair<std::shared_ptr<Session>, uint64_t> CurrentSession();
  void SetStatus(const std::string& status);
  bool IsCurrent(const std::weak_ptr<Session>& weak);
  void OnConnected(const std::shared_ptr<Session>& session);
  void Subscribe(const std::shared_ptr<Session>& session);
  void RunPublisher(std::shared_ptr<Session> session);
  // Sends the lane's information now: on the beat, and at once when its event or shooter changes.
  // Without a session given, on the current one (none: nothing is sent).
  void PublishTargetInfo(const std::shared_ptr<Session>& only = nullptr);
  void OnNewTargetSignal(const std::shared_ptr<Session>& session, const entity::NewTargetSignal& signal);
  static void EndSession(const std::shared_ptr<Session>& session);

  bus::Context* ctx_ = nullptr;
  util::Mutex mu_;
  std::shared_ptr<Session> session_ GUARDED_BY(mu_);
  // A log restored while the broker was away (a lane resuming at start-up): told on the next connect.
  std::optional<entity::LogRestoredInfo> unsent_restored_ GUARDED_BY(mu_);
  entity::TargetInfo latest_ GUARDED_BY(mu_);
  mqtt::monitor::MatchClockInfo clock_
      GUARDED_BY(mu_);  // reported each second while a period runs or is paused
  bool latest_aiming_ GUARDED_BY(mu_) = false;
  std::string status_ GUARDED_BY(mu_) = "DISCONNECTED";

  util::Mutex leave_mu_;
  std::thread leave_thread_ GUARDED_BY(leave_mu_);  // leaves the broker when another lane takes our number
};

}  // namespace volara::lane::mqttapi
