#pragma once

// One lane as the range sees it on the broker, without a target, a shot log on disk or a screen: its own
// connection and client id, target information every second, aiming traces, scored shots with their event
// score, the new-target signal, and an answer to every command and question a real lane takes. The
// schedule (when it aims and fires) is driven from outside, by the range's one timer thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/entity/entity.h"
#include "common/mqtt/client.h"

namespace volara::vrange {

struct LaneOptions {
  std::string host = "127.0.0.1";
  uint64_t port = 1883;
  std::string user;
  std::string password;
  entity::TargetType target_type = entity::kTargetPistol;
  entity::Accuracy acc = entity::kAccDecimal;
  // Series of ten shots in the lane's own event; 0 is free practice without a limit (never "Finished").
  uint64_t series = 0;
};

struct LaneCounters {
  uint64_t shots = 0;
  uint64_t trace_points = 0;
  uint64_t target_infos = 0;
  uint64_t questions = 0;
  uint64_t commands = 0;
  uint64_t left_for_duplicate = 0;
};

class VirtualLane {
 public:
  VirtualLane(uint64_t t_num, const LaneOptions& options, uint32_t seed);
  ~VirtualLane();
  VirtualLane(const VirtualLane&) = delete;
  VirtualLane& operator=(const VirtualLane&) = delete;

  void Connect();
  void Disconnect();
  bool Connected() const;
  uint64_t TNum() const { return t_num_; }

  // The periodic and scheduled behaviours, called from the range's timer thread.
  void PublishTargetInfo();
  // One point of the aiming trace; `aiming` false for the single point after the shot.
  void PublishTracePoint(bool aiming, double phase);
  // Scores, numbers and publishes the shot and the event score; returns the shot's id.
  std::string FireShot();

  LaneCounters Counters();

 private:
  void OnConnect();
  void SubscribeAll();
  // Under mu_: renumbers the list (as the lane's scoring engine does) and computes the event score.
  void RenumberLocked();
  entity::EventScore ScoreLocked() const;
  entity::TargetInfo InfoLocked() const;
  void StartEventLocked(entity::Event event);
  void PublishScore();

  const uint64_t t_num_;
  const LaneOptions options_;

  mutable std::mutex mu_;  // guards everything below
  mqtt::Client client_;
  std::mt19937 rng_;
  entity::Event event_;
  std::string log_name_;
  std::vector<entity::ConfirmedShot> shots_;
  std::map<std::string, std::vector<entity::ConfirmedShot>> logs_;  // earlier events, by shot-log name
  entity::TargetMode mode_ = entity::kModeMatch;
  bool ready_extra_ = false;
  bool aiming_ = false;
  entity::TargetInfo info_;  // lane and shooter fields from "change lane config"
  LaneCounters counters_;
  int64_t aim_x_ = 0, aim_y_ = 0;  // where this shot's hold settles
};

}  // namespace volara::vrange
