#pragma once

// Control's link to the lanes. It connects with the open project's broker settings, follows the
// monitor topics of exactly the targets the range officer lists, passes every monitor message on to
// the front end as an event, sends commands to single lanes and asks lanes questions. It keeps no
// lane state itself: the front end decides what to store, print or forward.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/follower.h"
#include "common/util/mutex.h"

namespace volara::control::mqtt {

class MqttApi {
 public:
  // Holds an unconnected client until the first Connect.
  MqttApi();
  ~MqttApi();
  MqttApi(const MqttApi&) = delete;
  MqttApi& operator=(const MqttApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Follows "OpenedProject", whose folder becomes the start of relative certificate paths.
  void InitHandler();

  // Replaces the client and starts connecting; returns at once.
  void Connect(const volara::mqtt::MqttProtocolType& protocol, const std::string& host, uint64_t port,
               const std::string& user, const std::string& password, const std::string& ca_file,
               const std::string& cert_file, const std::string& key_file,
               const std::vector<uint64_t>& targets);
  void Disconnect();
  // The status last reported in "ChangedBrokerStatus", for a page that attaches after it was sent (a
  // headless start, a browser opened later).
  std::string GetBrokerStatus();
  // The complete list of targets to follow; ignored while not connected.
  void UpdateSubscribeTargets(const std::vector<uint64_t>& targets);

  // Commands: one message to one lane, lost while disconnected.
  void ChangeDisabledStatus(uint64_t t_num, const std::string& s_id, bool disabled);
  void ChangeExtrashotStatus(uint64_t t_num, const std::string& s_id, bool extra);
  void ChangeEvent(uint64_t t_num, const entity::Event& event);
  void ChangeLaneConfig(uint64_t t_num, const std::string& l_name, uint64_t start_num,
                        const std::string& shooter_name, const std::string& shooter_nation);
  // The same from a start-list row, with its relay, so the lane publishes it and rankings can group by it.
  void ChangeLaneConfigOfRelay(uint64_t t_num, const std::string& l_name, uint64_t start_num,
                               const std::string& shooter_name, const std::string& shooter_nation,
                               const std::string& relay);
  void ChangeTargetMode(uint64_t t_num, const entity::TargetMode& mode);
  void InsertShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& shots);
  void InsertZero(uint64_t t_num, const entity::TargetMode& mode);
  void ReadyExtrashot(uint64_t t_num, bool ready);
  // The lane's match clock, retained on the broker (docs/match-clock.md): "RUNNING" ends `remaining_ms`
  // from now, "PAUSED" holds `remaining_ms`, "STOPPED" clears it; `length` is the whole period in seconds.
  void ChangeMatchClock(uint64_t t_num, const std::string& state, const std::string& name, int64_t length,
                        int64_t remaining_ms);
  void RestoreLog(uint64_t t_num, const std::string& log_name);
  // The running final's board for the audience (retained; lost while disconnected, like a command).
  void PublishFinalBoard(const entity::Json& board);

  // Moves a shooter onto lane `to` (the range recorder's MoveLane): its lane configuration, then the event,
  // then the shots, each sent once the broker has acknowledged the one before. Returns how many of `shots`
  // the lane then holds (asking it for up to 10 s until it holds them all), or -1 when a command did not
  // reach the broker.
  int64_t MoveLane(uint64_t to, const std::string& l_name, uint64_t start_num,
                   const std::string& shooter_name, const std::string& shooter_nation,
                   const std::string& relay, const entity::Event& event,
                   const std::vector<entity::ConfirmedShot>& shots);

  // Questions: block for up to 5 s; without an answer the user is told and the result is empty.
  std::vector<entity::ConfirmedShot> GetShotList(uint64_t t_num);
  std::vector<std::string> GetShotLogList(uint64_t t_num);
  std::vector<entity::ConfirmedShot> GetShotLog(uint64_t t_num, const std::string& log_name);
  entity::EventScore GetEventScore(uint64_t t_num);
  entity::Event GetEvent(uint64_t t_num);
  // The same questions for the front end: `done` gets the answer (or the empty value, after telling the
  // user) when it comes, and nothing holds a thread meanwhile.
  void GetShotListLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num);
  void GetShotLogListLater(std::function<void(std::vector<std::string>)> done, uint64_t t_num);
  void GetShotLogLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num,
                       const std::string& log_name);
  void GetEventScoreLater(std::function<void(entity::EventScore)> done, uint64_t t_num);
  void GetEventLater(std::function<void(entity::Event)> done, uint64_t t_num);

  // Empty records, so the front end's type declarations know them; nothing else.
  entity::EventScore NewEventScore() { return {}; }
  entity::LogRestoredInfo NewLogRestoredInfo() { return {}; }
  entity::TargetInfo NewTargetInfo() { return {}; }

  // The targets whose monitor topics are subscribed now.
  std::vector<uint64_t> SubscribedTargets();
  std::string ProjectDir();

 private:
  volara::mqtt::Client CurrentClient();
  void SubscribeTarget(const volara::mqtt::Client& client, uint64_t t_num);
  static void UnsubscribeTarget(const volara::mqtt::Client& client, uint64_t t_num);

  std::atomic<bus::Context*> ctx_{nullptr};
  util::Mutex mu_;
  std::string project_dir_ GUARDED_BY(mu_);
  volara::mqtt::Follower follower_;  // last: its callbacks use the members above
};

}  // namespace volara::control::mqtt
