#pragma once

// What results knows of the range: every followed lane's shooter, event and shots, learnt from the
// lanes' monitor topics alone. At first contact a lane is asked for its event and shot list; after that
// its shots arrive one by one. Whenever a lane's target information disagrees with what is held (an
// event changed, shots pushed or marked extra by the range officer, a log restored), the lane is asked
// again, so the state always converges on the lane's own and any instance rebuilds it from the broker.
//
// Read-only by construction: the questions are the only messages it publishes, and it sends no
// command.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/follower.h"
#include "common/util/mutex.h"

namespace volara::results::mqtt {

struct LaneState {
  entity::TargetInfo Info;  // its Timestamp is when it arrived here
  bool HasInfo = false;
  std::optional<entity::Event> Event;  // as the lane answered (empty code: no event); absent until it did
  std::vector<entity::ConfirmedShot> Shots;
  bool Fetched = false;  // event and shots have been answered at least once
};

class RangeFollower {
 public:
  // `changed` is called with a lane's number after its state changed, `final_changed` after the final's
  // board changed; never under a lock of ours.
  explicit RangeFollower(std::function<void(uint64_t t_num)> changed,
                         std::function<void()> final_changed = {});
  ~RangeFollower();
  RangeFollower(const RangeFollower&) = delete;
  RangeFollower& operator=(const RangeFollower&) = delete;

  // Follows the lanes of `targets`, or every lane when it is empty. Returns at once.
  void Connect(volara::mqtt::ClientConfig config, std::vector<uint64_t> targets);
  void Disconnect();

  std::map<uint64_t, LaneState> Snapshot();
  std::optional<LaneState> Lane(uint64_t t_num);
  std::string Status();

  // Questions asked so far (event and shot list count one each).
  uint64_t Questions();

  // The final's board as control last published it (an empty object: no final). Control keeps it
  // retained on the broker, so every instance has it from its first connection on.
  entity::Json FinalBoard();

 private:
  struct Held {
    LaneState state;
    bool queued = false;            // waiting for or being asked
    bool again = false;             // something changed while it was asked
    int disagreements = 0;          // target informations in a row that disagree with what is held
    std::set<std::string> arrived;  // shot ids received since the lane was last asked
  };

  void Subscribe(const volara::mqtt::Client& client, uint64_t t_num);
  void Unsubscribe(const volara::mqtt::Client& client, uint64_t t_num);
  void OnInfo(uint64_t t_num, entity::TargetInfo info);
  void OnShot(uint64_t t_num, const entity::ConfirmedShot& shot, bool refetch);
  void OnRestored(uint64_t t_num);
  // Queues the lane to be asked; true when that is new. Called under mu_.
  void AskLocked(uint64_t t_num, Held& held) REQUIRES(mu_);
  void Ask();
  void Fetch(uint64_t t_num);
  void OnStatus(const std::string& status);

  const std::function<void(uint64_t)> changed_;
  const std::function<void()> final_changed_;

  util::Mutex mu_;
  util::CondVar cv_;
  std::map<uint64_t, Held> lanes_ GUARDED_BY(mu_);
  std::deque<uint64_t> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  uint64_t questions_ GUARDED_BY(mu_) = 0;
  entity::Json final_board_ GUARDED_BY(mu_) = entity::Json::object();

  std::vector<std::thread> askers_;
  volara::mqtt::Follower follower_;  // last: its callbacks use the members above
};

}  // namespace volara::results::mqtt
