/*
 * Keeps the state of each followed lane, built from what the lanes publish and from questions
 * asked where that is not enough. Messages update lanes_ at once and, when the held state is new,
 * out of step or renumbered, put the lane in queue_. The asker threads take it from there, and
 * Fetch replaces event and shots with the lane's answers. mu_ guards lanes, queue and final board;
 * it is released while questions wait and before the callbacks run. Readers get copies.
 */
#include "results/pkg/mqtt/range_follower.h"

#include <algorithm>
#include <charconv>

#include "common/mqtt/finalboard/final_board.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/req/req.h"
#include "common/util/logger.h"

namespace volara::results::mqtt {
namespace {

namespace vm = volara::mqtt;

// Questions wait up to 5 s each; a few at once keep a silent lane from holding up the others.
constexpr int kAskers = 4;
// Target information is sent every second and may overtake a shot sent just before it; two in a row
// that disagree mean the held state really is behind.
constexpr int kDisagreementsBeforeAsking = 2;
// Every lane when no list is given.
constexpr uint64_t kAllLanes = 0;

// "+" is MQTT's wildcard for one topic level: 12 gives "lane/monitor/12/target-info", and
// kAllLanes gives "lane/monitor/+/target-info", which matches every lane.
std::string LaneLevel(uint64_t t_num) { return t_num == kAllLanes ? "+" : std::to_string(t_num); }
std::string Topic(uint64_t t_num, std::string_view kind) {
  return "lane/monitor/" + LaneLevel(t_num) + "/" + std::string(kind);
}

// The target number of a monitor topic, lane/monitor/<n>/<kind>; 0 when it has none.
uint64_t TopicNumber(std::string_view topic) {
  constexpr std::string_view kPrefix = "lane/monitor/";
  if (!topic.starts_with(kPrefix)) return 0;
  topic.remove_prefix(kPrefix.size());
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(topic.data(), topic.data() + topic.size(), n);
  if (ec != std::errc() || end == topic.data() || *end != '/' || n > 999) return 0;
  return n;
}

// Shots whose Counted() is false are left out; a null mode takes the shots of all modes.
uint64_t Counted(const std::vector<entity::ConfirmedShot>& shots, const char* mode) {
  return static_cast<uint64_t>(std::count_if(
      shots.begin(), shots.end(),
      [mode](const entity::ConfirmedShot& s) { return s.Counted() && (mode == nullptr || s.Mode == mode); }));
}

// Compares the event code and the shot counts, which target information carries, with what is
// held. Holding no event matches an empty code.
bool Agrees(const LaneState& s, const entity::TargetInfo& info) {
  std::string held_event = s.Event ? s.Event->ECd : std::string();
  return held_event == info.ECd && s.Shots.size() == info.AllShots &&
         Counted(s.Shots, nullptr) == info.EnabledShots &&
         Counted(s.Shots, entity::kModeMatch) == info.MShots &&
         Counted(s.Shots, entity::kModeSighting) == info.SShots;
}

template <class R>
void SubscribeKind(const vm::Client& client, uint64_t t_num, std::string_view kind, uint8_t qos,
                   std::function<void(uint64_t, R)> handler) {
  // Failures are logged by the client; a lost subscription comes back with the next connection.
  (void)vm::Subscribe(client, Topic(t_num, kind), qos, [handler = std::move(handler)](const vm::Message& m) {
    // Under a wildcard subscription only the message's own topic tells which lane sent it, so the
    // number is read here and not captured from t_num.
    uint64_t t = TopicNumber(m.Topic);
    if (t == 0) return;
    R record{};
    entity::Decode(m.Payload, record);
    handler(t, std::move(record));
  });
}

}  // namespace

RangeFollower::RangeFollower(std::function<void(uint64_t)> changed, std::function<void()> final_changed)
    : changed_(std::move(changed)),
      final_changed_(std::move(final_changed)),
      follower_({.subscribe = [this](const vm::Client& c, uint64_t t) { Subscribe(c, t); },
                 .unsubscribe = [this](const vm::Client& c, uint64_t t) { Unsubscribe(c, t); },
                 .status = [this](const std::string& s) { OnStatus(s); },
                 .lost = [](const std::string&) {}}) {
  // Started in the body, when every member the threads use has been constructed.
  for (int i = 0; i < kAskers; ++i) askers_.emplace_back([this] { Ask(); });
}

RangeFollower::~RangeFollower() {
  follower_.Disconnect();
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // An asker in the middle of Fetch finishes its questions first, so the join can take several
  // seconds.
  for (auto& t : askers_) t.join();
}

void RangeFollower::Connect(vm::ClientConfig config, std::vector<uint64_t> targets) {
  if (targets.empty()) targets = {kAllLanes};
  follower_.Connect(std::move(config), std::move(targets));
}

void RangeFollower::Disconnect() { follower_.Disconnect(); }

std::string RangeFollower::Status() { return follower_.Status(); }

uint64_t RangeFollower::Questions() {
  util::MutexLock lock(mu_);
  return questions_;
}

std::map<uint64_t, LaneState> RangeFollower::Snapshot() {
  util::MutexLock lock(mu_);
  std::map<uint64_t, LaneState> out;
  for (const auto& [t, held] : lanes_) out.emplace(t, held.state);
  return out;
}

std::optional<LaneState> RangeFollower::Lane(uint64_t t_num) {
  util::MutexLock lock(mu_);
  auto it = lanes_.find(t_num);
  if (it == lanes_.end()) return std::nullopt;
  return it->second.state;
}

entity::Json RangeFollower::FinalBoard() {
  util::MutexLock lock(mu_);
  return final_board_;
}

void RangeFollower::OnStatus(const std::string& status) {
  // A clean session starts without subscriptions; the broker hands over the board it kept at once.
  if (status != vm::kMqttConnected) return;
  (void)vm::finalboard::SubscribeFinalBoard(follower_.Current(), [this](const entity::Json& board) {
    {
      util::MutexLock lock(mu_);
      // After a reconnect the broker sends its kept board again; an unchanged one causes no
      // callback.
      if (final_board_ == board) return;
      final_board_ = board;
    }
    if (final_changed_) final_changed_();
  });
}

void RangeFollower::Subscribe(const vm::Client& client, uint64_t t) {
  SubscribeKind<entity::TargetInfo>(
      client, t, "target-info", vm::monitor::kQoSTargetInfo,
      [this](uint64_t n, entity::TargetInfo info) { OnInfo(n, std::move(info)); });
  SubscribeKind<entity::ConfirmedShot>(
      client, t, "latest-shot", vm::monitor::kQoSLatestShot,
      [this](uint64_t n, const entity::ConfirmedShot& s) { OnShot(n, s, false); });
  // A shot disabled or enabled again renumbers the shots after it: the lane is asked for them.
  SubscribeKind<entity::ConfirmedShot>(
      client, t, "disabled-status", vm::monitor::kQoSDisabledStatus,
      [this](uint64_t n, const entity::ConfirmedShot& s) { OnShot(n, s, true); });
  SubscribeKind<entity::LogRestoredInfo>(client, t, "log-restored", vm::monitor::kQoSLogRestored,
                                         [this](uint64_t n, entity::LogRestoredInfo) { OnRestored(n); });
}

void RangeFollower::Unsubscribe(const vm::Client& client, uint64_t t) {
  for (auto kind : {"target-info", "latest-shot", "disabled-status", "log-restored"})
    vm::Unsubscribe(client, Topic(t, kind));
}

// queued stays set from here until Fetch has its answers, so a lane is in the queue at most once
// and no two askers question it together. Requests made meanwhile only set again: three of them
// during one successful Fetch lead to a single further round.
void RangeFollower::AskLocked(uint64_t t_num, Held& held) {
  if (held.queued) {
    held.again = true;
    return;
  }
  held.queued = true;
  queue_.push_back(t_num);
  cv_.notify_one();
}

void RangeFollower::OnInfo(uint64_t t_num, entity::TargetInfo info) {
  // The time of receipt replaces the one in the message, and the lane number comes from the topic.
  info.Timestamp = entity::Time::Now();
  info.TNum = t_num;
  {
    util::MutexLock lock(mu_);
    auto [it, first] = lanes_.try_emplace(t_num);
    Held& held = it->second;
    held.state.Info = std::move(info);
    held.state.HasInfo = true;
    if (first || !held.state.Fetched) {
      AskLocked(t_num, held);
    } else if (!held.queued) {
      // Checked only while no question is pending, since the answer will replace the held state
      // anyway. One disagreement followed by an agreement goes back to 0; two in a row ask the
      // lane.
      if (Agrees(held.state, held.state.Info)) {
        held.disagreements = 0;
      } else if (++held.disagreements >= kDisagreementsBeforeAsking) {
        held.disagreements = 0;
        AskLocked(t_num, held);
      }
    }
  }
  // Called after mu_ is released, so that a callback may read Lane or Snapshot, which lock it
  // again.
  changed_(t_num);
}

void RangeFollower::OnShot(uint64_t t_num, const entity::ConfirmedShot& shot, bool refetch) {
  {
    util::MutexLock lock(mu_);
    auto [it, first] = lanes_.try_emplace(t_num);
    Held& held = it->second;
    auto& shots = held.state.Shots;
    // A shot with a known SId is replaced, so a repeated delivery does not add it twice. An
    // unknown one is appended only when it is a new shot; for a change of status the lane's answer
    // will bring it.
    auto same = std::find_if(shots.begin(), shots.end(), [&](const auto& s) { return s.SId == shot.SId; });
    if (same != shots.end())
      *same = shot;
    else if (!refetch)
      shots.push_back(shot);
    // Remembered so that Fetch can keep this shot if the lane's answer was made before it.
    if (held.queued) held.arrived.insert(shot.SId);
    if (first || refetch || !held.state.Fetched) AskLocked(t_num, held);
  }
  changed_(t_num);
}

void RangeFollower::OnRestored(uint64_t t_num) {
  util::MutexLock lock(mu_);
  // The held state is still the old one here, so there is no callback; Fetch makes it once the
  // answers are in.
  AskLocked(t_num, lanes_[t_num]);
}

void RangeFollower::Ask() {
  for (;;) {
    uint64_t t_num;
    {
      util::UniqueMutexLock lock(mu_);
      cv_.wait(lock, [this]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      // Tested before the queue is read, so a stop leaves the lanes still waiting unasked.
      if (stopping_) return;
      t_num = queue_.front();
      queue_.pop_front();
    }
    Fetch(t_num);
  }
}

void RangeFollower::Fetch(uint64_t t_num) {
  vm::Client client = follower_.Current();
  {
    util::MutexLock lock(mu_);
    Held& held = lanes_[t_num];
    // Requests and shots from before this point are covered by the questions about to be sent;
    // only what comes during them needs another round or a merge.
    held.again = false;
    held.arrived.clear();
    questions_ += 2;
  }
  // Asked without mu_, so messages and readers go on during the wait. A lane that fails the first
  // question is not asked the second, which spares the asker another wait.
  auto event = vm::req::RequestEvent(client, {t_num});
  auto shots = event ? vm::req::RequestShotList(client, {t_num})
                     : vm::Result<std::vector<entity::ConfirmedShot>>(util::Fail(event.error()));
  bool notify = false;
  {
    util::MutexLock lock(mu_);
    Held& held = lanes_[t_num];
    held.queued = false;
    if (event && shots) {
      auto& answered = *shots;
      // A shot that arrived while the lane was being asked may be missing from its answer.
      for (const auto& s : held.state.Shots) {
        // With shots 1 to 5 held, 6 arriving during the questions and an answer of 1 to 5, the
        // result is 1 to 6. A held shot that did not arrive meanwhile and is missing from the
        // answer is dropped.
        if (!held.arrived.contains(s.SId)) continue;
        bool known =
            std::any_of(answered.begin(), answered.end(), [&](const auto& a) { return a.SId == s.SId; });
        if (!known) answered.push_back(s);
      }
      held.arrived.clear();
      held.state.Event = std::move(*event);
      held.state.Shots = std::move(answered);
      held.state.Fetched = true;
      held.disagreements = 0;
      notify = true;
      // Must follow the clearing of queued above, or AskLocked would only set again and the lane
      // would not be queued.
      if (held.again) AskLocked(t_num, held);
    } else {
      VLOG_WARN("Lane did not answer results' questions.", {"TargetNumber", t_num},
                {"Reason", event ? shots.error().message() : event.error().message()});
      // Asked again once its next target information comes.
      held.state.Fetched = false;
    }
  }
  if (notify) changed_(t_num);
}

}  // namespace volara::results::mqtt
