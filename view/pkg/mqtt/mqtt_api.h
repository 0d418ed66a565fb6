#pragma once

// The view's link to the lanes: it connects with the view's broker settings, follows the monitor
// topics of exactly the lanes in the configured target-number list, passes every monitor message on to
// the front end as an event, and asks a lane for its event score. It never commands a lane.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/follower.h"
#include "common/util/mutex.h"
#include "view/pkg/mqtt/monitor_queue.h"

namespace volara::view::mqtt {

// Reads a target-number list such as "1 3 5-7": numbers and inclusive ranges separated by spaces,
// each number once in order of first appearance. Any fault (a character other than digits, hyphens and
// white space, a range missing an end, a number outside 1..999) gives the empty list.
std::vector<uint64_t> ParseTargetNumbers(std::string_view text);

class MqttApi {
 public:
  // Holds an unconnected client until the first Connect.
  MqttApi();
  ~MqttApi();
  MqttApi(const MqttApi&) = delete;
  MqttApi& operator=(const MqttApi&) = delete;

  void SetContext(bus::Context* ctx);
  // `page_lag` tells how far behind the page draws (Shell::page_lag); past a limit the lanes' messages wait
  // here, thinned, instead of piling up on the way to the page. Empty: they go on at once.
  void FollowPageLag(std::function<std::chrono::milliseconds()> page_lag);

  // Replaces the client and starts connecting; returns at once. Every (re)connection follows the
  // lanes of `targets`.
  void Connect(const volara::mqtt::MqttProtocolType& protocol, const std::string& host, uint64_t port,
               const std::string& user, const std::string& password, const std::string& ca_file,
               const std::string& cert_file, const std::string& key_file, const std::string& targets);
  void Disconnect();
  // Follows exactly the lanes of the list from now on; ignored while not connected.
  void UpdateSubscribeTargets(const std::string& targets);
  // Asks the lane (up to 5 s); without an answer the user is told and the score is empty.
  entity::EventScore GetEventScore(uint64_t t_num);
  // The same for the front end: `done` gets the score when it comes; nothing holds a thread meanwhile.
  void GetEventScoreLater(std::function<void(entity::EventScore)> done, uint64_t t_num);
  // The lane's shots, for a tile that shows the group's mean point of impact; empty (and logged, not
  // shown) when the lane does not answer, as the tile simply goes without.
  void GetShotListLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num);

  // Empty records, so the front end's type declarations know them; nothing else.
  entity::EventScore NewEventScore() { return {}; }
  entity::TargetInfo NewTargetInfo() { return {}; }
  entity::ConfirmedShot NewConfirmedShot() { return {}; }
  entity::Trajectory NewTrajectory() { return {}; }

  // The status last reported in "ChangedBrokerStatus", for a page that attaches after it was sent.
  std::string GetBrokerStatus();

  // The lanes whose monitor topics are subscribed now.
  std::vector<uint64_t> SubscribedTargets();

  // The board of the final control runs, as last received (an empty object before any), for a page
  // that attaches after "ReceivedFinalBoard" was sent.
  entity::Json GetFinalBoard();

 private:
  volara::mqtt::Client CurrentClient();
  void SubscribeTarget(const volara::mqtt::Client& client, uint64_t t_num);
  static void UnsubscribeTarget(const volara::mqtt::Client& client, uint64_t t_num);

  void Deliver(std::vector<MonitorMessage>& batch);
  void OnStatus(const std::string& status);

  std::atomic<bus::Context*> ctx_{nullptr};
  util::Mutex board_mu_;
  entity::Json final_board_ GUARDED_BY(board_mu_) = entity::Json::object();
  // Every monitor message passes through here, so messages reach the front end in arrival order.
  MonitorQueue monitor_;
  volara::mqtt::Follower follower_;  // last: its callbacks use the members above
};

}  // namespace volara::view::mqtt
