#include "control/pkg/recorder/recorder_api.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/mqtt/client.h"
#include "common/util/logger.h"
#include "control/pkg/datalink/datalink_event.h"
#include "control/pkg/mqtt/mqtt_event.h"

namespace volara::control::recorder {

void EmitRecorderLaneChanged(bus::Context* ctx, LaneState state) {
  bus::EmitChecked(ctx, kEventCategory, kRecorderLaneChangedEvent, std::move(state));
}

RecorderApi::RecorderApi(Services services, RecorderOptions options)
    : services_(std::move(services)), options_(options) {}

RecorderApi::~RecorderApi() { Stop(); }

void RecorderApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

void RecorderApi::Start() {
  {
    util::MutexLock lock(jobs_mu_);
    if (started_) return;
    started_ = true;
    stopping_ = false;
  }
  if (bus::CheckContext(ctx_, kEventCategory, "Start")) {
    // One group: a lane's information, score and shots are seen in the order control received them.
    const auto group = ctx_->bus.NewGroup();
    mqtt::HandleChangedBrokerStatus(
        ctx_, [this](const std::string& s) { OnBrokerStatus(s); }, group);
    mqtt::HandleReceivedTargetInfo(
        ctx_, [this](const entity::TargetInfo& i) { OnTargetInfo(i); }, group);
    mqtt::HandleReceivedEventScore(
        ctx_, [this](const entity::EventScore& s) { OnEventScore(s); }, group);
    mqtt::HandleReceivedLatestShot(
        ctx_, [this](const entity::ConfirmedShot& s) { OnLatestShot(s); }, group);
    mqtt::HandleReceivedDisabledStatus(
        ctx_, [this](const entity::ConfirmedShot& s) { OnDisabledStatus(s); }, group);
    mqtt::HandleReceivedLogRestored(
        ctx_, [this](const entity::LogRestoredInfo& i) { OnLogRestored(i); }, group);
    mqtt::HandleReceivedNewTargetSignal(
        ctx_, [this](const entity::NewTargetSignal& s) { OnNewTargetSignal(s); }, group);
    mqtt::HandleReceivedMatchClock(
        ctx_, [this](const volara::mqtt::monitor::MatchClockInfo& c) { OnMatchClock(c); }, group);
    bus::HandleChecked(
        ctx_, datalink::kEventCategory, datalink::kNewSiusRankLinkClientEvent,
        [this](const std::string&) { OnNewLinkClient(); }, group);
  }
  for (int i = 0; i < options_.fetch_threads; ++i) fetchers_.emplace_back([this] { FetchLoop(); });
  sweeper_ = std::thread([this] { SweepLoop(); });
}

void RecorderApi::Stop() {
  {
    util::MutexLock lock(jobs_mu_);
    if (!started_ || stopping_) return;
    stopping_ = true;
    jobs_.clear();
  }
  jobs_cv_.notify_all();
  for (auto& t : fetchers_) t.join();
  fetchers_.clear();
  if (sweeper_.joinable()) sweeper_.join();
}

void RecorderApi::Drain() {
  if (ctx_ != nullptr) ctx_->bus.Flush();
  util::UniqueMutexLock lock(jobs_mu_);
  idle_cv_.wait(lock,
                [this]() REQUIRES(jobs_mu_) { return (jobs_.empty() && running_jobs_ == 0) || stopping_; });
}

// ---- state --------------------------------------------------------------------------------------

LaneState RecorderApi::StateLocked(uint64_t t_num, const Lane* lane) {
  LaneState s;
  s.TNum = t_num;
  s.Seq = ++seq_;
  if (lane != nullptr) FillLocked(s, *lane, std::chrono::steady_clock::now());
  return s;
}

void RecorderApi::FillLocked(LaneState& s, const Lane& lane, std::chrono::steady_clock::time_point now) {
  s.Known = true;
  s.TargetInfo = lane.info;
  s.HasScore = lane.has_score;
  s.EventScore = lane.score;
  s.HasClock = lane.has_clock;
  if (!lane.has_clock) return;
  s.Clock = lane.clock;
  if (s.Clock.State == entity::kClockRunning) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - lane.clock_heard).count();
    s.Clock.Remaining = std::max<int64_t>(s.Clock.Remaining - since, 0);
  }
}

void RecorderApi::EmitLane(const LaneState& state) { EmitRecorderLaneChanged(ctx_, state); }

bool RecorderApi::Known(uint64_t t_num) {
  util::MutexLock lock(mu_);
  return lanes_.contains(t_num);
}

RangeState RecorderApi::GetRangeState() {
  RangeState r;
  {
    util::MutexLock lock(mu_);
    r.Seq = seq_;
    r.BrokerStatus = broker_status_;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [t, lane] : lanes_) {
      LaneState s;
      s.TNum = t;
      s.Seq = seq_;
      FillLocked(s, lane, now);
      r.Lanes.push_back(std::move(s));
    }
  }
  if (services_.project != nullptr) r.ShotStore = services_.project->GetShotStoreStatus();
  return r;
}

// ---- what control messaging reports -------------------------------------------------------------

void RecorderApi::OnBrokerStatus(const std::string& status) {
  std::vector<LaneState> forgotten;
  {
    util::MutexLock lock(mu_);
    broker_status_ = status;
    if (status == volara::mqtt::kMqttConnected) return;
    // A clean session has missed whatever happened meanwhile: every lane is first contact again.
    for (const auto& [t, lane] : lanes_) forgotten.push_back(StateLocked(t, nullptr));
    lanes_.clear();
  }
  for (const auto& s : forgotten) EmitLane(s);
}

void RecorderApi::OnTargetInfo(const entity::TargetInfo& info) {
  bool first = false;
  LaneState state;
  {
    util::MutexLock lock(mu_);
    auto [it, inserted] = lanes_.try_emplace(info.TNum);
    first = inserted || std::exchange(it->second.came_back, false);
    it->second.info = info;
    it->second.heard = std::chrono::steady_clock::now();
    state = StateLocked(info.TNum, &it->second);
  }
  EmitLane(state);
  if (first) Contact(info.TNum);
}

void RecorderApi::OnEventScore(const entity::EventScore& score) {
  std::string before;
  LaneState state;
  bool known = false;
  {
    util::MutexLock lock(mu_);
    auto it = lanes_.find(score.TNum);
    if (it != lanes_.end()) {
      known = true;
      if (it->second.has_score) before = it->second.score.Total.Status;
      it->second.has_score = true;
      it->second.score = score;
      state = StateLocked(score.TNum, &it->second);
      it->second.score_seq = state.Seq;
    }
  }
  // A score of a lane that is not (or no longer) known is the next first contact's to fetch.
  if (!known) return;
  EmitLane(state);
  // Printed once: at the message that finishes the competition, never for one found finished.
  if ((before == entity::kStatusNotYetStarted || before == entity::kStatusInCompetition) &&
      score.Total.Status == entity::kStatusFinished) {
    const uint64_t t = score.TNum;
    Post([this, t] { AutoPrint(t); });
  }
}

void RecorderApi::OnLatestShot(const entity::ConfirmedShot& shot) {
  services_.project->QueueShotLog({shot});
  if (services_.link->IsEnabled()) Forward(shot);
}

void RecorderApi::OnDisabledStatus(const entity::ConfirmedShot& shot) {
  // The project keeps the newest state of every shot, a disabled one too.
  services_.project->QueueShotLog({shot});
  Forward(shot);
}

void RecorderApi::OnLogRestored(const entity::LogRestoredInfo& info) {
  if (!Known(info.TNum)) return;
  const uint64_t t = info.TNum;
  Post([this, t] { FetchShotList(t, /*forward=*/true); });
}

void RecorderApi::OnNewLinkClient() {
  std::vector<uint64_t> known;
  {
    util::MutexLock lock(mu_);
    for (const auto& [t, lane] : lanes_) known.push_back(t);
  }
  for (uint64_t t : known) Post([this, t] { FetchShotList(t, /*forward=*/true); });
}

void RecorderApi::OnNewTargetSignal(const entity::NewTargetSignal& signal) {
  // A lane that comes back within the staleness window is still known, yet it may have shot while
  // away from the broker. Its next information is first contact again: by then it answers questions
  // (it announces itself before it listens for them).
  util::MutexLock lock(mu_);
  if (auto it = lanes_.find(signal.TNum); it != lanes_.end()) it->second.came_back = true;
}

void RecorderApi::OnMatchClock(const volara::mqtt::monitor::MatchClockInfo& info) {
  LaneState state;
  {
    util::MutexLock lock(mu_);
    late_shots_[info.TNum] = info.LateShots;
    auto it = lanes_.find(info.TNum);
    // The lane's next information makes it known; its clock comes again within the second.
    if (it == lanes_.end()) return;
    auto& lane = it->second;
    const bool active = info.State == entity::kClockRunning || info.State == entity::kClockPaused;
    if (!active && !lane.has_clock) return;
    const auto clock = active ? info.Clock() : entity::MatchClock{};
    // A running clock's renewal only moves its time on, which the page counts itself (and every state
    // of the lane carries it): the page hears of starts, pauses, resumes and stops.
    const bool news = lane.has_clock != active || lane.clock.State != clock.State ||
                      lane.clock.Name != clock.Name || lane.clock.Length != clock.Length ||
                      lane.clock.EndTime != clock.EndTime ||
                      (clock.State == entity::kClockPaused && lane.clock.Remaining != clock.Remaining);
    lane.has_clock = active;
    lane.clock = clock;
    lane.clock_heard = std::chrono::steady_clock::now();
    if (!news) return;
    state = StateLocked(info.TNum, &lane);
  }
  EmitLane(state);
}

std::vector<std::string> RecorderApi::LateShots(uint64_t t_num) {
  util::MutexLock lock(mu_);
  auto it = late_shots_.find(t_num);
  return it == late_shots_.end() ? std::vector<std::string>{} : it->second;
}

void RecorderApi::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<LaneState> changed;
  {
    util::MutexLock lock(mu_);
    for (auto it = lanes_.begin(); it != lanes_.end();) {
      auto& lane = it->second;
      if (now - lane.heard > options_.stale_after) {
        changed.push_back(StateLocked(it->first, nullptr));
        it = lanes_.erase(it);
        continue;
      }
      // A lane that still speaks but no longer reports a clock (its stop was lost, or it restarted
      // after the period was stopped) shows none.
      if (lane.has_clock && now - lane.clock_heard > options_.stale_after) {
        lane.has_clock = false;
        lane.clock = {};
        changed.push_back(StateLocked(it->first, &lane));
      }
      ++it;
    }
  }
  for (const auto& s : changed) EmitLane(s);
}

// ---- questions to lanes -------------------------------------------------------------------------

void RecorderApi::Contact(uint64_t t_num) {
  {
    util::MutexLock lock(mu_);
    // Asked again while in progress (the lane flapped): the running contact's answers may predate
    // what the lane did since, so it runs once more afterwards.
    if (!contacting_.insert(t_num).second) {
      again_.insert(t_num);
      return;
    }
  }
  Post([this, t_num] {
    while (true) {
      uint64_t asked_at = 0;
      {
        util::MutexLock lock(mu_);
        asked_at = seq_;
      }
      StoreFetchedScore(services_.mqtt->GetEventScore(t_num), asked_at);
      FetchShotList(t_num, services_.link->IsEnabled());
      util::MutexLock lock(mu_);
      if (again_.erase(t_num) == 0) {
        contacting_.erase(t_num);
        return;
      }
    }
  });
}

void RecorderApi::FetchShotList(uint64_t t_num, bool forward) {
  auto shots = services_.mqtt->GetShotList(t_num);
  if (shots.empty()) return;
  if (forward) {
    for (const auto& shot : shots) Forward(shot);
  }
  StoreShotList(t_num, shots);
}

void RecorderApi::StoreShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& shots) {
  if (shots.empty()) return;
  services_.project->QueueShotLog(shots);
  if (services_.shot_list) services_.shot_list(t_num, shots);
}

void RecorderApi::Forward(const entity::ConfirmedShot& shot) {
  uint64_t start_num = 0;
  entity::Accuracy acc;
  {
    util::MutexLock lock(mu_);
    auto it = lanes_.find(shot.TNum);
    if (it == lanes_.end()) return;
    start_num = it->second.info.StartNum;
    acc = it->second.info.Acc;
  }
  // Without a start number or an accuracy the ranking software cannot place the shot.
  if (start_num == 0 || acc.empty()) return;
  services_.link->PublishConfirmedShot(start_num, acc, shot);
}

// ---- printing -----------------------------------------------------------------------------------

void RecorderApi::AutoPrint(uint64_t t_num) {
  const auto type = services_.config->GetPrintConfig().AutoPrintReportType;
  if (type == config::kReportScore) {
    PrintScoreReport(t_num);
  } else if (type == config::kReportShotLog) {
    PrintShotLogReport(t_num);
  }
}

void RecorderApi::StoreFetchedScore(const entity::EventScore& score, uint64_t asked_at) {
  LaneState state;
  {
    util::MutexLock lock(mu_);
    auto it = lanes_.find(score.TNum);
    // An empty answer (no answer) has no number; a live score that came while the question was out is
    // newer than the answer.
    if (score.TNum == 0 || it == lanes_.end() || it->second.score_seq > asked_at) return;
    it->second.has_score = true;
    it->second.score = score;
    state = StateLocked(score.TNum, &it->second);
    it->second.score_seq = state.Seq;
  }
  EmitLane(state);
}

bool RecorderApi::HeldInfo(uint64_t t_num, entity::TargetInfo& info) {
  {
    util::MutexLock lock(mu_);
    if (auto it = lanes_.find(t_num); it != lanes_.end()) {
      info = it->second.info;
      return true;
    }
  }
  bus::EmitNotify(ctx_, kMsgNoTargetInfoPrint, bus::kNotifyError);
  return false;
}

bool RecorderApi::HeldScore(uint64_t t_num, entity::EventScore& score) {
  util::MutexLock lock(mu_);
  auto it = lanes_.find(t_num);
  if (it == lanes_.end() || !it->second.has_score) return false;
  score = it->second.score;
  return true;
}

void RecorderApi::PrintScoreReport(uint64_t t_num) {
  entity::TargetInfo info;
  if (!HeldInfo(t_num, info)) return;
  auto shots = services_.mqtt->GetShotList(t_num);
  auto event = services_.mqtt->GetEvent(t_num);
  entity::EventScore score;
  if (!HeldScore(t_num, score)) {
    StoreFetchedScore(services_.mqtt->GetEventScore(t_num), std::numeric_limits<uint64_t>::max());
    if (!HeldScore(t_num, score)) {
      bus::EmitNotify(ctx_, kMsgNoScorePrint, bus::kNotifyError);
      return;
    }
  }
  services_.print->PrintScoreReport(info, event, shots, score.Series, score.Total);
  bus::EmitNotify(ctx_, kMsgPrintSent, bus::kNotifySuccess);
  StoreShotList(t_num, shots);
}

void RecorderApi::PrintShotLogReport(uint64_t t_num) {
  entity::TargetInfo info;
  if (!HeldInfo(t_num, info)) return;
  auto shots = services_.mqtt->GetShotList(t_num);
  services_.print->PrintShotLogReport(info, services_.mqtt->GetEvent(t_num), shots);
  bus::EmitNotify(ctx_, kMsgPrintSent, bus::kNotifySuccess);
  StoreShotList(t_num, shots);
}

// ---- lane move ----------------------------------------------------------------------------------

int64_t RecorderApi::MoveLane(uint64_t to, const std::string& l_name, uint64_t start_num,
                              const std::string& shooter_name, const std::string& shooter_nation,
                              const entity::Event& event, const std::vector<entity::ConfirmedShot>& shots) {
  return MoveLaneOfRelay(to, l_name, start_num, shooter_name, shooter_nation, "", event, shots);
}

int64_t RecorderApi::MoveLaneOfRelay(uint64_t to, const std::string& l_name, uint64_t start_num,
                                     const std::string& shooter_name, const std::string& shooter_nation,
                                     const std::string& relay, const entity::Event& event,
                                     const std::vector<entity::ConfirmedShot>& shots) {
  services_.project->QueueShotLog(shots);
  return services_.mqtt->MoveLane(to, l_name, start_num, shooter_name, shooter_nation, relay, event, shots);
}

// ---- threads ------------------------------------------------------------------------------------

void RecorderApi::Post(std::function<void()> job) {
  {
    util::MutexLock lock(jobs_mu_);
    if (stopping_ || !started_) return;
    jobs_.push_back(std::move(job));
  }
  // The sweeper waits on the same variable: a single notice could wake it instead of a fetcher and
  // leave the job queued until the next one (a lane's first contact held up for good).
  jobs_cv_.notify_all();
}

void RecorderApi::FetchLoop() {
  util::UniqueMutexLock lock(jobs_mu_);
  while (true) {
    jobs_cv_.wait(lock, [this]() REQUIRES(jobs_mu_) { return stopping_ || !jobs_.empty(); });
    if (stopping_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_jobs_;
    lock.unlock();
    job();
    lock.lock();
    --running_jobs_;
    if (jobs_.empty() && running_jobs_ == 0) idle_cv_.notify_all();
  }
  idle_cv_.notify_all();
}

void RecorderApi::SweepLoop() {
  util::UniqueMutexLock lock(jobs_mu_);
  while (!jobs_cv_.wait_for(lock, options_.sweep_every, [this]() REQUIRES(jobs_mu_) { return stopping_; })) {
    lock.unlock();
    Sweep();
    lock.lock();
  }
}

}  // namespace volara::control::recorder
