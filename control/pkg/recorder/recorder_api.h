#pragma once

// The range recorder: control's memory of the range and the range officer's automatic workflow, in
// the back end, so that it runs the same with a page, without one, or with a page that falls
// behind. It follows what control messaging reports of every followed lane and
//   - keeps each lane's latest target information and event score, forgetting a lane that has been
//     silent for 3 seconds and every lane when the broker connection is not up;
//   - stores every received shot, every changed shot and every fetched shot list in the project
//     file (through the project's write queue, which keeps what cannot be written yet);
//   - at first contact with a lane (control started, the broker came back, the lane came back)
//     fetches its event score and its shot list, so the project file holds what was shot meanwhile;
//   - forwards shots to SIUS Rank clients: each new or changed shot, a lane's whole shot list at
//     first contact, after a restored log, and for every lane when a ranking client connects;
//   - prints the configured report once, when a lane's total turns "Finished";
//   - keeps the match clock each lane reports counting (forgotten when not renewed for 3 seconds) and
//     the ids of its late shots, which its score report lists.
// A page shows this state: one GetRangeState call when it attaches, then "RecorderLaneChanged".
//
// Handlers run in emission order on one bus group. Questions to lanes (up to 5 s each) run on the
// recorder's own fetch threads, never on that group, so one silent lane holds up nobody.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/util/mutex.h"
#include "control/pkg/config/config_api.h"
#include "control/pkg/datalink/sius_rank_link.h"
#include "control/pkg/mqtt/mqtt_api.h"
#include "control/pkg/print/print_api.h"
#include "control/pkg/project/project_api.h"

namespace volara::control::recorder {

inline constexpr const char* kEventCategory = "Recorder";

inline constexpr const char* kMsgNoTargetInfoPrint = "標的情報が無いため印刷できません";
inline constexpr const char* kMsgNoScorePrint = "種目スコア情報が無いため印刷できません";
inline constexpr const char* kMsgPrintSent = "印刷ジョブを送信しました";

// One lane as the recorder holds it. Seq grows with every change of any lane, so a page that took a
// snapshot can tell older events from newer ones.
struct LaneState {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  uint64_t Seq = 0;
  bool Known = false;  // target information is held (the lane is on the network)
  entity::TargetInfo TargetInfo;
  bool HasScore = false;
  entity::EventScore EventScore;
  // The clock the lane counts, its Remaining as of this state's making (a page counts down from when
  // the state arrives).
  bool HasClock = false;
  entity::MatchClock Clock;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Seq", "seq", s.Seq);
    v("Known", "known", s.Known);
    v("TargetInfo", "targetInfo", s.TargetInfo);
    v("HasScore", "hasScore", s.HasScore);
    v("EventScore", "eventScore", s.EventScore);
    v("HasClock", "hasClock", s.HasClock);
    v("Clock", "clock", s.Clock);
  }
};

// A lane's state after every change the recorder made to it.
inline constexpr bus::Event<LaneState> kRecorderLaneChangedEvent{"RecorderLaneChanged"};

struct RangeState {
  static constexpr bool kIsRecord = true;
  uint64_t Seq = 0;  // the newest change this snapshot holds
  std::string BrokerStatus;
  std::vector<LaneState> Lanes;  // the known lanes, by target number
  project::ShotStoreStatus ShotStore;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Seq", "seq", s.Seq);
    v("BrokerStatus", "brokerStatus", s.BrokerStatus);
    v("Lanes", "lanes", s.Lanes);
    v("ShotStore", "shotStore", s.ShotStore);
  }
};

struct RecorderOptions {
  std::chrono::milliseconds stale_after{3000};
  std::chrono::milliseconds sweep_every{1000};
  int fetch_threads = 8;
};

class RecorderApi {
 public:
  struct Services {
    project::ProjectApi* project = nullptr;
    mqtt::MqttApi* mqtt = nullptr;
    datalink::SiusRankLinkApi* link = nullptr;
    config::ConfigApi* config = nullptr;
    print::PrintApi* print = nullptr;
    // Every shot list fetched from a lane, after it is queued for the project file (the final takes the
    // shots it missed from it). May be empty.
    std::function<void(uint64_t t_num, const std::vector<entity::ConfirmedShot>& shots)> shot_list;
  };

  explicit RecorderApi(Services services, RecorderOptions options = {});
  ~RecorderApi();
  RecorderApi(const RecorderApi&) = delete;
  RecorderApi& operator=(const RecorderApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Follows the bus and starts the sweep and the fetch threads. Once.
  void Start();
  // Stops following; a question in progress is waited for. Shots already queued stay queued.
  void Stop();

  // Bound: the whole state, for a page that attaches.
  RangeState GetRangeState();
  // Bound: the reports of one lane, as the range officer asks for them (and as the automatic print
  // does). Each stores the shot list it printed.
  void PrintScoreReport(uint64_t t_num);
  void PrintShotLogReport(uint64_t t_num);
  // Bound: moves a shooter and the shots fired so far onto lane `to` (see MqttApi::MoveLane). The moved
  // shots are stored first, so the project holds them whatever the destination ends up holding. Returns
  // how many of them the destination holds, or -1 when a command did not reach the broker.
  int64_t MoveLane(uint64_t to, const std::string& l_name, uint64_t start_num,
                   const std::string& shooter_name, const std::string& shooter_nation,
                   const entity::Event& event, const std::vector<entity::ConfirmedShot>& shots);
  // Bound: the same with the shooter's relay, so the destination publishes the relay the shooter is ranked
  // in; MoveLane, kept for older pages, moves the shooter without one.
  int64_t MoveLaneOfRelay(uint64_t to, const std::string& l_name, uint64_t start_num,
                          const std::string& shooter_name, const std::string& shooter_nation,
                          const std::string& relay, const entity::Event& event,
                          const std::vector<entity::ConfirmedShot>& shots);
  // Ids of the shots the lane last reported as fired after its match time, kept after the lane went
  // silent so that its report still lists them.
  std::vector<std::string> LateShots(uint64_t t_num);

  // Waits until every question and store started so far has been handed on (tests, shutdown).
  void Drain();

 private:
  struct Lane {
    entity::TargetInfo info;
    std::chrono::steady_clock::time_point heard;
    bool has_score = false;
    entity::EventScore score;
    uint64_t score_seq = 0;  // Seq of the last score stored, so an older fetched answer loses
    bool came_back = false;  // announced a new connection: first contact at its next information
    bool has_clock = false;
    entity::MatchClock clock;
    std::chrono::steady_clock::time_point clock_heard;
  };

  void OnBrokerStatus(const std::string& status);
  void OnTargetInfo(const entity::TargetInfo& info);
  void OnEventScore(const entity::EventScore& score);
  void OnLatestShot(const entity::ConfirmedShot& shot);
  void OnDisabledStatus(const entity::ConfirmedShot& shot);
  void OnLogRestored(const entity::LogRestoredInfo& info);
  void OnNewLinkClient();
  void OnNewTargetSignal(const entity::NewTargetSignal& signal);
  void OnMatchClock(const volara::mqtt::monitor::MatchClockInfo& info);
  void Sweep();

  // First contact: the lane's score and shot list, once at a time per lane.
  void Contact(uint64_t t_num);
  // The lane's shot list, stored and (with forward) sent to the ranking clients.
  void FetchShotList(uint64_t t_num, bool forward);
  // Stores a fetched list and hands it on.
  void StoreShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& shots);
  void Forward(const entity::ConfirmedShot& shot);
  // Stores a score a lane answered with, unless a newer one arrived after asked_at (a Seq).
  void StoreFetchedScore(const entity::EventScore& score, uint64_t asked_at);
  // What is held of a lane; without its information the user is told that nothing can be printed.
  bool HeldInfo(uint64_t t_num, entity::TargetInfo& info);
  bool HeldScore(uint64_t t_num, entity::EventScore& score);
  void AutoPrint(uint64_t t_num);
  void Post(std::function<void()> job);
  void FetchLoop();
  void SweepLoop();

  LaneState StateLocked(uint64_t t_num, const Lane* lane) REQUIRES(mu_);
  static void FillLocked(LaneState& s, const Lane& lane, std::chrono::steady_clock::time_point now);
  void EmitLane(const LaneState& state);
  bool Known(uint64_t t_num);

  const Services services_;
  const RecorderOptions options_;
  bus::Context* ctx_ = nullptr;

  util::Mutex mu_;
  std::map<uint64_t, Lane> lanes_ GUARDED_BY(mu_);
  std::map<uint64_t, std::vector<std::string>> late_shots_ GUARDED_BY(mu_);
  uint64_t seq_ GUARDED_BY(mu_) = 0;
  std::string broker_status_ GUARDED_BY(mu_) = "DISCONNECTED";
  std::set<uint64_t> contacting_
      GUARDED_BY(mu_);                        // lanes whose first-contact questions are queued or running
  std::set<uint64_t> again_ GUARDED_BY(mu_);  // of those, lanes that made contact again meanwhile

  util::Mutex jobs_mu_;
  util::CondVar jobs_cv_;
  util::CondVar idle_cv_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(jobs_mu_);
  int running_jobs_ GUARDED_BY(jobs_mu_) = 0;
  bool stopping_ GUARDED_BY(jobs_mu_) = false;
  bool started_ = false;
  std::vector<std::thread> fetchers_;
  std::thread sweeper_;
};

void EmitRecorderLaneChanged(bus::Context* ctx, LaneState state);

}  // namespace volara::control::recorder
