/*
 * Simulates one shooting lane on an MQTT broker, holding its event, shot list and lane details in
 * memory. Connect stores the client and starts it; once connected, the lane announces itself and
 * subscribes its command and question handlers. Trace points, shots and target information come
 * from outside calls, so these and the handlers meet at mu_. Commands and shots change the state
 * under the lock, renumber the list if it changed, and publish copies after unlocking, while
 * questions are answered with the lock held. Methods ending in Locked expect mu_ to be held
 * already, and the mutex is not recursive.
 */
#include "tools/bench/virtual-range/virtual_lane.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <thread>

#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/ope/ope.h"
#include "common/mqtt/req/req.h"
#include "lane/pkg/target/decoder.h"

namespace volara::vrange {

namespace {

// Width of one ring, in hundredths of a millimetre: a shot's decimal score falls by one ring per width.
int64_t RingWidth(const entity::TargetType& type) { return type == entity::kTargetPistol ? 800 : 250; }

// Returns the score in hundredths of a ring, cut down to whole tenths. A pistol shot 1000 from the
// centre gives 11 - 1000/800 = 9.75 rings, 97 tenths and a score of 970; at the same distance the
// 250 ring width gives 700. The exact centre would be 11.0, so the cap of 109 tenths holds the
// best score at 1090.
uint64_t ScoreAt(const entity::TargetType& type, int64_t x, int64_t y) {
  const double r = std::hypot(static_cast<double>(x), static_cast<double>(y));
  const double rings = 11.0 - r / static_cast<double>(RingWidth(type));
  const auto tenths = static_cast<int64_t>(std::floor(rings * 10.0));
  if (tenths < 10) return 0;  // outside ring 1: a miss
  return static_cast<uint64_t>(std::min<int64_t>(tenths, 109) * 10);
}

// A shot in some third mode is neither match nor sighting: it stays in the list but gets no number
// and no score.
bool IsMatch(const entity::ConfirmedShot& s) { return s.Mode == entity::kModeMatch; }
bool IsSighting(const entity::ConfirmedShot& s) { return s.Mode == entity::kModeSighting; }

}  // namespace

// Builds the lane's own event. StartEventLocked runs without the mutex here because no other
// thread can know the object yet.
VirtualLane::VirtualLane(uint64_t t_num, const LaneOptions& options, uint32_t seed)
    : t_num_(t_num), options_(options), rng_(seed) {
  info_.TNum = t_num_;
  info_.LName = std::to_string(t_num_);
  info_.ConStatus = entity::kConConnected;
  entity::Event e;
  e.ECd = "VRANGE";
  e.EventName = "Virtual range";
  e.Config.Stages.push_back({"match", "MATCH"});
  // Ids run s1, s2 and so on. With zero series the list stays empty, and ScoreLocked then has no
  // way to report a finished event.
  for (uint64_t i = 1; i <= options_.series; ++i) {
    std::string id = "s";
    id += std::to_string(i);
    e.Config.Serieses.push_back({std::move(id), 10, "match"});
  }
  e.Config.TargetType = options_.target_type;
  e.Config.Acc = options_.acc;
  // On the scale of ScoreAt this is 10.4 rings, which on the pistol face means a shot within about
  // 480 of the centre.
  e.Config.InnerTenScore = 1040;
  e.Config.Trajectory = true;
  StartEventLocked(std::move(e));
}

// The client's callbacks hold a bare this pointer, so the connection has to end before the members
// go away.
VirtualLane::~VirtualLane() { Disconnect(); }

void VirtualLane::Connect() {
  mqtt::ClientConfig cfg;
  cfg.ClientType = mqtt::kClientLane;
  cfg.TNum = t_num_;
  cfg.Host = options_.host;
  cfg.Port = options_.port;
  cfg.User = options_.user;
  cfg.Password = options_.password;
  cfg.OnConnect = [this] { OnConnect(); };
  auto client = mqtt::NewClient(std::move(cfg));
  {
    // The handle must be stored before the connection starts: OnConnect reads client_ and could
    // otherwise find it still empty.
    std::lock_guard lock(mu_);
    client_ = client;
  }
  mqtt::Connect(client);
}

void VirtualLane::Disconnect() {
  mqtt::Client client;
  {
    // The handle is taken out under the lock but stopped outside it, so a handler waiting for mu_
    // can still finish. From here on Connected and the publishing methods see an empty handle.
    std::lock_guard lock(mu_);
    client = client_;
    client_ = {};
  }
  mqtt::Disconnect(client);
}

bool VirtualLane::Connected() const {
  std::lock_guard lock(mu_);
  return mqtt::IsConnected(client_);
}

LaneCounters VirtualLane::Counters() {
  std::lock_guard lock(mu_);
  return counters_;
}

// The new-target signal carries this client's id along with the lane number, which lets the
// handler in SubscribeAll tell its own announcement from that of another lane with the same
// number.
void VirtualLane::OnConnect() {
  mqtt::Client client;
  {
    std::lock_guard lock(mu_);
    client = client_;
  }
  mqtt::monitor::PublishNewTargetSignal(client, t_num_, {t_num_, client.ClientId()});
  SubscribeAll();
}

void VirtualLane::SubscribeAll() {
  namespace ope = mqtt::ope;
  namespace req = mqtt::req;
  mqtt::Client c;
  {
    std::lock_guard lock(mu_);
    c = client_;
  }
  const auto n = t_num_;
  // Runs a change under the lock and releases it on return, so PublishScore, which locks mu_
  // itself, must be called after this and not inside apply. A return inside apply leaves that
  // lambda alone, and the command has been counted by then.
  auto command = [this](auto&& apply) {
    std::unique_lock lock(mu_);
    ++counters_.commands;
    apply();
  };

  (void)ope::ListenChangeDisabledStatus(c, n, [this, command](const ope::ChangeDisabledStatusParameter& p) {
    entity::ConfirmedShot changed;
    bool found = false;
    mqtt::Client client;
    command([&] {
      client = client_;
      for (auto& s : shots_) {
        if (s.SId != p.SId) continue;
        s.Disabled = p.Disabled;
        found = true;
      }
      // Renumbering comes before the copy, so the published shot carries the numbers that hold
      // after the change.
      RenumberLocked();
      for (const auto& s : shots_)
        if (s.SId == p.SId) changed = s;
    });
    // An id that is not in the list counts as a command but publishes nothing.
    if (!found) return;
    mqtt::monitor::PublishDisabledStatus(client, t_num_, changed);
    PublishScore();
  });
  (void)ope::ListenChangeExtrashotStatus(c, n, [this, command](const ope::ChangeExtrashotStatusParameter& p) {
    command([&] {
      // An unknown id changes nothing here, yet the score is still published.
      for (auto& s : shots_)
        if (s.SId == p.SId) s.Extra = p.Extra;
      RenumberLocked();
    });
    PublishScore();
  });
  (void)ope::ListenChangeEvent(c, n, [this, command](const ope::ChangeEventParameter& p) {
    command([&] {
      entity::Event e = p.Event;
      if (e.ECd.empty()) {
        // "No event" keeps the face and accuracy the lane had.
        e.EventName = "No Event";
        e.Config.TargetType = event_.Config.TargetType;
        e.Config.Acc = event_.Config.Acc;
      }
      // This files the old event's shots under the old log name before the new event takes over.
      StartEventLocked(std::move(e));
      // A commanded event begins with sighting shots, whereas the lane's first event starts in
      // match mode and a restart by FireShot keeps the current mode.
      mode_ = entity::kModeSighting;
    });
    PublishScore();
  });
  (void)ope::ListenChangeLaneConfig(c, n, [command, this](const ope::ChangeLaneConfigParameter& p) {
    command([&] {
      // Nothing is published at this point; the new fields go out with the next target
      // information.
      info_.LName = p.LName;
      info_.StartNum = p.StartNum;
      info_.ShooterName = p.ShooterName;
      info_.ShooterNation = p.ShooterNation;
      info_.Relay = p.Relay;
    });
  });
  (void)ope::ListenChangeTargetMode(c, n, [command, this](const ope::ChangeTargetModeParameter& p) {
    command([&] {
      // Other mode values are ignored. The mode is stamped on shots fired from now on, and those
      // already in the list keep theirs.
      if (p.Mode == entity::kModeMatch || p.Mode == entity::kModeSighting) mode_ = p.Mode;
    });
  });
  (void)ope::ListenInsertShotList(c, n, [this, command](const ope::InsertShotListParameter& p) {
    command([&] {
      for (auto s : p.ShotList) {
        // The list may come from elsewhere, so the shots are relabelled with this lane's number
        // before they join the end of the list.
        s.TNum = t_num_;
        shots_.push_back(std::move(s));
      }
      RenumberLocked();
    });
    PublishScore();
  });
  (void)ope::ListenInsertZero(c, n, [this, command](const ope::InsertZeroParameter& p) {
    entity::ConfirmedShot last;
    bool added = false;
    mqtt::Client client;
    command([&] {
      client = client_;
      // Leaves only the inner lambda; added stays false, so the handler publishes nothing for an
      // unsupported mode.
      if (p.Mode != entity::kModeMatch && p.Mode != entity::kModeSighting) return;
      auto [id, time] = target::CreateShotId();
      entity::ConfirmedShot s;
      s.TNum = t_num_;
      s.SId = id;
      s.Mode = p.Mode;
      s.TargetType = event_.Config.TargetType;
      s.Timestamp = time;
      s.Manual = true;
      // The shot has no position, so X, Y and the scores stay at the defaults of the entity.
      s.NoCoordinate = true;
      shots_.push_back(std::move(s));
      RenumberLocked();
      // Copied back from the list because RenumberLocked fills in the shot numbers there, after
      // the push.
      last = shots_.back();
      added = true;
    });
    if (!added) return;
    mqtt::monitor::PublishLatestShot(client, t_num_, last);
    PublishScore();
  });
  (void)ope::ListenReadyExtrashot(c, n, [command, this](const ope::ReadyExtrashotParameter& p) {
    // The flag holds for one shot: FireShot copies it into the shot and clears it.
    command([&] { ready_extra_ = p.Ready; });
  });
  (void)ope::ListenRestoreLog(c, n, [this, command](const ope::RestoreLogParameter& p) {
    bool restored = false;
    mqtt::Client client;
    command([&] {
      client = client_;
      auto it = logs_.find(p.LogName);
      // A log is restored only into an empty list, so it cannot overwrite shots already there. The
      // stored log is copied and remains available, and the current log name does not change.
      if (!shots_.empty() || it == logs_.end()) return;
      shots_ = it->second;
      RenumberLocked();
      restored = true;
    });
    if (!restored) return;
    mqtt::monitor::PublishLogRestored(client, t_num_, {t_num_});
    PublishScore();
  });

  // Hands the held lock to the handler, which keeps it until it returns, so the answer matches one
  // consistent state. A handler using this must not call a method that locks mu_, or it would
  // block on itself.
  auto question = [this]() -> std::unique_lock<std::mutex> {
    std::unique_lock lock(mu_);
    ++counters_.questions;
    return lock;
  };
  (void)req::ListenRequestShotList(c, n, [this, question](const req::ReqestShotListParameter&, auto reply) {
    auto lock = question();
    reply->Answer({t_num_, shots_});
  });
  (void)req::ListenRequestShotLogList(c, n,
                                      [this, question](const req::ReqestShotLogListParameter&, auto reply) {
                                        auto lock = question();
                                        // The current log comes first even when it has no shots
                                        // yet; the stored ones follow in descending order of name.
                                        std::vector<std::string> names{log_name_};
                                        for (auto it = logs_.rbegin(); it != logs_.rend(); ++it)
                                          if (it->first != log_name_) names.push_back(it->first);
                                        reply->Answer({t_num_, std::move(names)});
                                      });
  (void)req::ListenRequestShotLog(c, n, [this, question](const req::ReqestShotLogParameter& p, auto reply) {
    auto lock = question();
    std::vector<entity::ConfirmedShot> log;
    // The running log lives in shots_ and reaches logs_ only when the next event starts, so it is
    // looked up separately. An unknown name is answered with an empty list.
    if (p.LogName == log_name_) {
      log = shots_;
    } else if (auto it = logs_.find(p.LogName); it != logs_.end()) {
      log = it->second;
    }
    reply->Answer({t_num_, std::move(log)});
  });
  (void)req::ListenRequestEventScore(c, n,
                                     [this, question](const req::ReqestEventScoreParameter&, auto reply) {
                                       auto lock = question();
                                       reply->Answer({t_num_, ScoreLocked()});
                                     });
  (void)req::ListenRequestEvent(c, n, [this, question](const req::ReqestEventParameter&, auto reply) {
    auto lock = question();
    reply->Answer({t_num_, event_});
  });
  (void)mqtt::monitor::SubscribeNewTargetSignal(c, n, [this, c](const entity::NewTargetSignal& signal) {
    // The lane's own announcement can come back through this subscription and must not make it
    // leave.
    if (signal.CId == c.ClientId()) return;
    // Another lane took this number, as a real lane would, this one leaves the broker. The client cannot
    // be stopped from its own delivery task, so the leaving happens on a thread of its own.
    {
      std::lock_guard lock(mu_);
      ++counters_.left_for_duplicate;
      // Only the client that received the signal is dropped; if Connect has stored a newer one in
      // the meantime, that one stays.
      if (!(client_.ClientId() == c.ClientId())) return;
      client_ = {};
    }
    // The thread owns a copy of the handle and does not touch the lane, so it may outlive it.
    std::thread([c] { mqtt::Disconnect(c); }).detach();
  });
}

// Takes the event by value, because FireShot passes event_ itself to start the same event again.
void VirtualLane::StartEventLocked(entity::Event event) {
  // Must run before log_name_ changes, since the shots belong to the old name. An empty list
  // leaves no log behind.
  if (!shots_.empty()) logs_[log_name_] = std::move(shots_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  shots_.clear();
  event_ = std::move(event);
  auto now = entity::Time::Now().Format();
  std::string stamp;
  // Keeps the digits alone, so a time part like 12:34:56 becomes 123456.
  for (char ch : now.substr(0, 19))
    if (std::isdigit(static_cast<unsigned char>(ch))) stamp.push_back(ch);
  // The counter separates events begun within the same second, as filing the previous shots has
  // made logs_ larger. The lane's first log ends in _1_VRANGE.log.
  log_name_ = stamp + "_" + std::to_string(logs_.size() + 1) + "_" +
              (event_.ECd.empty() ? "NoEvent" : event_.ECd) + ".log";
  RenumberLocked();
}

// Rebuilds all numbers and totals from scratch, so it has to follow every change to the list or to
// a shot's status. Num counts the valid shots and Count counts all of that mode: three match shots
// with the second not counted get MShotNum 1, 0, 2 and MShotCount 1, 2, 3.
void VirtualLane::RenumberLocked() {
  uint64_t counted_match = 1, counted_sighting = 1, all_match = 1, all_sighting = 1;
  uint64_t enabled = 0, match_shots = 0, sighting_shots = 0;
  for (auto& s : shots_) {
    const bool match = IsMatch(s), sighting = IsSighting(s);
    s.MShotNum = s.SShotNum = 0;
    if (s.Counted() && match) s.MShotNum = counted_match++;
    if (s.Counted() && sighting) s.SShotNum = counted_sighting++;
    s.MShotCount = match ? all_match++ : 0;
    s.SShotCount = sighting ? all_sighting++ : 0;
    if (s.Counted() && (match || sighting)) {
      ++enabled;
      ++(match ? match_shots : sighting_shots);
    }
  }
  // The total includes shots that do not count; the three figures below leave them out.
  info_.AllShots = shots_.size();
  info_.EnabledShots = enabled;
  info_.MShots = match_shots;
  info_.SShots = sighting_shots;
}

// Deals the counted match shots out to the series in firing order. With two series of ten and 13
// such shots, the first series is finished, the second holds three and is in competition, and so
// is the total.
entity::EventScore VirtualLane::ScoreLocked() const {
  entity::EventScore score;
  score.TNum = t_num_;
  score.Total.Status = entity::kStatusNotYetStarted;
  std::vector<const entity::ConfirmedShot*> counted;
  for (const auto& s : shots_) {
    if (!s.Counted() || !IsMatch(s)) continue;
    counted.push_back(&s);
    score.Total.CScore += s.CScore;
    score.Total.InnerTen += s.InnerTen ? 1 : 0;
  }
  size_t pos = 0;
  bool any_in = false, any_not = false, any_fin = false;
  for (const auto& series : event_.Config.Serieses) {
    entity::SeriesScore ss{series.Id, 0, 0, entity::kStatusNotYetStarted};
    // pos carries on from one series to the next, so no shot is used twice. Shots beyond the last
    // series add to the total but to no series.
    for (uint64_t k = 0; k < series.Shots && pos < counted.size(); ++k, ++pos) {
      ss.CScore += counted[pos]->CScore;
      ss.InnerTen += counted[pos]->InnerTen ? 1 : 0;
      ss.Status = k + 1 == series.Shots ? entity::kStatusFinished : entity::kStatusInCompetition;
    }
    any_in |= ss.Status == entity::kStatusInCompetition;
    any_not |= ss.Status == entity::kStatusNotYetStarted;
    any_fin |= ss.Status == entity::kStatusFinished;
    score.Series.push_back(std::move(ss));
  }
  // The second half covers the gap between series: after exactly ten shots of twenty, one series
  // is finished and the other not begun, yet the event is under way.
  if (any_in || (any_not && any_fin))
    score.Total.Status = entity::kStatusInCompetition;
  else if (any_fin)
    score.Total.Status = entity::kStatusFinished;
  else if (event_.Config.Serieses.empty() && !counted.empty())
    score.Total.Status = entity::kStatusInCompetition;
  return score;
}

// info_ holds just the lane fields and shot counts; mode, event and the rest are filled in from
// their own members, so they cannot drift apart.
entity::TargetInfo VirtualLane::InfoLocked() const {
  entity::TargetInfo info = info_;
  info.Mode = mode_;
  info.TargetType = event_.Config.TargetType;
  info.ECd = event_.ECd;
  info.Acc = event_.Config.Acc;
  info.RdyEx = ready_extra_;
  info.Timestamp = entity::Time::Now();
  return info;
}

void VirtualLane::PublishTargetInfo() {
  mqtt::Client client;
  entity::TargetInfo info;
  {
    std::lock_guard lock(mu_);
    client = client_;
    info = InfoLocked();
    ++counters_.target_infos;
  }
  mqtt::monitor::PublishTargetInfo(client, t_num_, info);
}

void VirtualLane::PublishTracePoint(bool aiming, double phase) {
  mqtt::Client client;
  entity::Trajectory point;
  {
    std::lock_guard lock(mu_);
    client = client_;
    // A new hold is drawn only when aiming changes from false to true. Later points and the shot
    // itself reuse it, which keeps the shot close to its trace.
    if (aiming && !aiming_) {
      // A new hold: where it settles, spread like a good shooter's group.
      std::normal_distribution<double> spread(0.0,
                                              static_cast<double>(RingWidth(event_.Config.TargetType)) * 0.6);
      aim_x_ = static_cast<int64_t>(spread(rng_));
      aim_y_ = static_cast<int64_t>(spread(rng_));
    }
    aiming_ = aiming;
    // The sight drifts in from above and wobbles around the hold as the aim settles.
    const double settle = std::max(0.0, 1.0 - phase);
    const double wobble = 150.0 * std::sin(phase * 17.0);
    point.TNum = t_num_;
    point.Aiming = aiming;
    point.Ready = true;
    point.X = aim_x_ + static_cast<int64_t>(wobble);
    point.Y = aim_y_ + static_cast<int64_t>(settle * 4000.0 + wobble);
    point.Score = ScoreAt(event_.Config.TargetType, point.X, point.Y);
    point.TrajStatus = aiming ? "T" : "R";
    ++counters_.trace_points;
  }
  mqtt::monitor::PublishTrajectory(client, t_num_, point);
}

std::string VirtualLane::FireShot() {
  mqtt::Client client;
  entity::ConfirmedShot shot;
  entity::EventScore score;
  {
    std::lock_guard lock(mu_);
    client = client_;
    auto [id, time] = target::CreateShotId();
    // A small scatter around the hold, with a standard deviation of 0.6 mm on each axis.
    std::normal_distribution<double> jitter(0.0, 60.0);
    shot.TNum = t_num_;
    shot.SId = std::move(id);
    shot.X = aim_x_ + static_cast<int64_t>(jitter(rng_));
    shot.Y = aim_y_ + static_cast<int64_t>(jitter(rng_));
    shot.OScore = ScoreAt(event_.Config.TargetType, shot.X, shot.Y);
    shot.CScore = entity::CountedScore(shot.OScore, event_.Config.Acc);
    shot.InnerTen = shot.OScore >= event_.Config.InnerTenScore;
    shot.Mode = mode_;
    shot.TargetType = event_.Config.TargetType;
    shot.Extra = ready_extra_;
    ready_extra_ = false;
    // Checked before the new shot is added, so a finished event stays on show until the next shot.
    // With one series, ten counted match shots complete it and the following shot opens a new log.
    if (ScoreLocked().Total.Status == entity::kStatusFinished) {
      // The shooter has finished the course of fire: the next relay starts the event afresh.
      StartEventLocked(event_);
    }
    shots_.push_back(shot);
    RenumberLocked();
    // Fetches the numbers that RenumberLocked has just written into the stored copy.
    shot = shots_.back();
    score = ScoreLocked();
    ++counters_.shots;
    // The time stamp is the moment of publication, so a receiver measures the broker's and its own delay.
    shot.Timestamp = entity::Time::Now();
    // The stored shot gets the same time, so a later shot-list answer agrees with the published
    // message.
    shots_.back().Timestamp = shot.Timestamp;
  }
  mqtt::monitor::PublishLatestShot(client, t_num_, shot);
  mqtt::monitor::PublishEventScore(client, t_num_, score);
  return shot.SId;
}

// Locks mu_ itself, so callers must have released it.
void VirtualLane::PublishScore() {
  mqtt::Client client;
  entity::EventScore score;
  {
    std::lock_guard lock(mu_);
    client = client_;
    score = ScoreLocked();
  }
  mqtt::monitor::PublishEventScore(client, t_num_, score);
}

}  // namespace volara::vrange
