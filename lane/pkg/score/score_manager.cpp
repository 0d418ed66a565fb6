#include "lane/pkg/score/score_manager.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/entity/score_calc.h"
#include "common/util/logger.h"
#include "common/util/paths.h"
#include "lane/pkg/clock/clock_event.h"
#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/score/resume_point.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/shotlog/late_log.h"
#include "lane/pkg/shotlog/shot_log.h"
#include "lane/pkg/target/decoder.h"

namespace volara::score {

namespace {

constexpr const char* kMergeWrongType = "標的種別が異なるためショットリストマージができません";
constexpr const char* kResumed = "前回終了していない競技を復元しました";
constexpr const char* kShotLogWriteFailed =
    "ショットログを保存できません 記録はこの画面と送信データに残ります";

// Gives fourteen digits of local time, year first, so names sort by time. localtime_r fills a
// local buffer and is therefore usable from several threads.
std::string LocalStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

bool IsMatch(const entity::ConfirmedShot& s) { return s.Mode == entity::kModeMatch; }
bool IsSighting(const entity::ConfirmedShot& s) { return s.Mode == entity::kModeSighting; }

}  // namespace

// Written without mu_, so it must be called before other threads use the engine.
void ScoreManagerApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

void ScoreManagerApi::SetTargetNumber(uint64_t tnum) {
  util::MutexLock lock(mu_);
  tnum_ = tnum;
}

template <class Change>
void ScoreManagerApi::Run(Change&& change) {
  util::UniqueMutexLock order(log_mu_);
  Outbox out;
  {
    util::MutexLock lock(mu_);
    change(out);
  }
  // Questions are answered from memory meanwhile; the next change waits for log_mu_, so the records
  // reach the log in the changes' order.
  for (size_t i = 0; i < out.disk.size(); ++i) out.disk[i](out);
  // Hand over from the write-order lock to the announcement lock: the next change may start at once,
  // but its announcements queue behind ours, and ours follow our records.
  util::MutexLock announcing(announce_mu_);
  order.unlock();
  for (auto& f : out.bus) f();
}

void ScoreManagerApi::LogFailure(const std::string& code, const util::Status& written, Outbox& out) {
  if (written) return;
  VLOG_ERROR("Shot log record could not be written.", {"Detail", written.error().message()},
             {"SequenceCode", code});
  if (log_failure_notified_) return;
  log_failure_notified_ = true;
  out.push_back([ctx = ctx_] { bus::EmitNotify(ctx, kShotLogWriteFailed, bus::kNotifyWarn); });
}

void ScoreManagerApi::WriteLocked(std::function<util::Status(const std::string& code)> write, Outbox& out) {
  out.disk.push_back([this, code = sequence_code_, write = std::move(write)](Outbox& o)
                         REQUIRES(log_mu_) { LogFailure(code, write(code), o); });
}

void ScoreManagerApi::ResetLocked(entity::Event event, const std::string& code_suffix, Outbox& out) {
  // Two events started within one second must not share a log (a later resume would mix their
  // shots): the stamp moves on to the next free second.
  std::error_code ec;
  for (std::time_t t = std::time(nullptr);; ++t) {
    sequence_code_ = LocalStamp(t) + "_" + code_suffix;
    if (!std::filesystem::exists(ShotLogDir() / ShotLogFileName(sequence_code_), ec)) break;
  }
  shots_.clear();
  const bool had_late = !late_ids_.empty();
  late_ids_.clear();
  if (had_late) AnnounceLateLocked(out);
  event_ = std::move(event);
  log_failure_notified_ = false;
  resumable_ = !event_->ECd.empty();
  resume_point_saved_ = false;
  out.disk.push_back([resumable = resumable_](Outbox&) {
    if (!resumable) ClearResumePoint();
    util::InitSystemDir(entity::kAppLane, {"ShotLog"});
  });
  out.push_back([ctx = ctx_, e = *event_] { EmitResetEvent(ctx, e); });
  AnnounceScoreLocked(out);
  RenumberLocked(out);
}

void ScoreManagerApi::ResetEvent(const entity::Event& event) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) { ResetLocked(event, EventCodeForFileName(event.ECd), out); });
}

void ScoreManagerApi::ResetNoEvent(const entity::TargetType& target_type, const entity::Accuracy& acc,
                                   bool trajectory, uint64_t serieses) {
  entity::Event e;
  e.EventName = "No Event";
  e.Config.Stages.push_back({"practice", "PRACTICE"});
  for (uint64_t i = 1; i <= serieses; ++i) {
    std::string id = "s";  // appended, not "s" + …: GCC 12 at -O3 warns falsely about the latter
    id += std::to_string(i);
    e.Config.Serieses.push_back({std::move(id), 10, "practice"});
  }
  e.Config.TargetType = target_type;
  e.Config.Acc = acc;
  e.Config.InnerTenScore = 1040;
  e.Config.Trajectory = trajectory;
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) { ResetLocked(std::move(e), "NoEvent", out); });
}

// Searches from the end because sighting and uncounted shots carry 0: for the numbers 1, 2, 0, 0
// the answer is 2. It relies on the last RenumberLocked.
uint64_t ScoreManagerApi::CurrentMShotNumLocked() const {
  for (auto it = shots_.rbegin(); it != shots_.rend(); ++it)
    if (it->MShotNum != 0) return it->MShotNum;
  return 0;
}

// Decides whether the coming shot is extra, and must run before that shot is appended. An armed
// mark is used up by the next shot of either mode. Otherwise a match shot is extra once the event
// is full: with a total of 60, the shot after number 60 is extra and the one after 59 is not. A
// total of 0 means no limit. An event must be set.
bool ScoreManagerApi::TakeExtraMarkLocked(const entity::TargetMode& mode, Outbox& out) {
  if (ready_extra_) {
    ready_extra_ = false;
    out.push_back([ctx = ctx_] { EmitChangedReadyExtrashot(ctx, false); });
    return true;
  }
  const uint64_t total = event_->Config.GetTotalShots();
  return mode == entity::kModeMatch && total > 0 && CurrentMShotNumLocked() >= total;
}

void ScoreManagerApi::AppendLocked(entity::ConfirmedShot shot, Outbox& out) {
  shots_.push_back(std::move(shot));
  WriteLocked([shot = shots_.back()](const std::string& code) { return WriteShotLog(code, shot); }, out);
}

void ScoreManagerApi::RenumberLocked(Outbox& out) {
  uint64_t counted_match = 1, counted_sighting = 1, all_match = 1, all_sighting = 1;
  entity::ShotListInfo info;
  for (auto& s : shots_) {
    const bool match = IsMatch(s), sighting = IsSighting(s);
    if (!s.Counted()) {
      s.MShotNum = s.SShotNum = 0;
    } else if (match) {
      s.MShotNum = counted_match++;
      s.SShotNum = 0;
    } else if (sighting) {
      s.SShotNum = counted_sighting++;
      s.MShotNum = 0;
    }
    if (match) {
      s.MShotCount = all_match++;
      s.SShotCount = 0;
    } else if (sighting) {
      s.SShotCount = all_sighting++;
      s.MShotCount = 0;
    }
    if (s.Counted() && (match || sighting)) {
      ++info.EnabledShots;
      ++(match ? info.MShots : info.SShots);
    }
  }
  info.SList = shots_;
  info.AllShots = shots_.size();
  out.push_back(
      [ctx = ctx_, info = std::move(info)]() mutable { EmitConfirmedLatestShotList(ctx, std::move(info)); });
}

// Always computed from the full shot list, so there is no running total to keep in step. Without
// an event the status is not yet started and the series are empty.
EventScoreResult ScoreManagerApi::CalcLocked() const {
  EventScoreResult r;
  r.total.Status = entity::kStatusNotYetStarted;
  if (!event_) return r;
  auto score = entity::CalcEventScore(event_->Config, shots_);
  r.series = std::move(score.Series);
  r.total = std::move(score.Total);
  return r;
}

void ScoreManagerApi::SaveResumePointLocked(Outbox& out) {
  out.disk.push_back(
      [this, point = ResumePoint{sequence_code_, *event_, mode_, lane_config_}](Outbox&) REQUIRES(log_mu_) {
        util::Status saved = SaveResumePoint(point);
        if (saved) {
          resume_point_saved_ = true;
          return;
        }
        // The shots themselves are safe in the shot log; only the automatic resume is lost.
        VLOG_ERROR("Resume point could not be written.", {"Detail", saved.error().message()},
                   {"SequenceCode", point.sequence_code});
      });
}

void ScoreManagerApi::UpdateResumePointLocked(const std::string& total_status, Outbox& out) {
  if (!resumable_ || !event_) return;
  if (total_status == entity::kStatusFinished) {
    if (resume_point_saved_) out.disk.push_back([](Outbox&) { ClearResumePoint(); });
    resume_point_saved_ = false;
  } else if (!resume_point_saved_) {
    SaveResumePointLocked(out);
  }
}

void ScoreManagerApi::RememberTargetMode(const entity::TargetMode& mode) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    if (mode_ == mode) return;
    mode_ = mode;
    if (resume_point_saved_) SaveResumePointLocked(out);
  });
}

void ScoreManagerApi::RememberLaneConfig(const mqtt::ope::ChangeLaneConfigParameter& config) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    const auto same = [](const auto& a, const auto& b) {
      return a.LName == b.LName && a.StartNum == b.StartNum && a.ShooterName == b.ShooterName &&
             a.ShooterNation == b.ShooterNation && a.Relay == b.Relay;
    };
    if (lane_config_ && same(*lane_config_, config)) return;
    lane_config_ = config;
    if (resume_point_saved_) SaveResumePointLocked(out);
  });
}

std::optional<entity::TargetMode> ScoreManagerApi::ResumeUnfinishedEvent() {
  auto point = LoadResumePoint();
  if (!point) return std::nullopt;
  // The event's own log, and nothing else: its shots go on where they stopped, in the same file. Its
  // late marks are in the same file, so they only need reading back.
  auto shots = LoadShotLog(ShotLogFileName(point->sequence_code));
  auto late_ids = LoadLateShotIds(ShotLogFileName(point->sequence_code));
  std::optional<entity::TargetMode> resumed;
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    sequence_code_ = point->sequence_code;
    event_ = point->event;
    mode_ = point->mode;
    log_failure_notified_ = false;
    resumable_ = true;
    resume_point_saved_ = true;
    shots_ = std::move(shots);
    late_ids_ = std::move(late_ids);
    if (CalcLocked().total.Status == entity::kStatusFinished) {
      // Stopped between its last shot and forgetting the resume point: the event is over.
      out.disk.push_back([](Outbox&) { ClearResumePoint(); });
      resumable_ = resume_point_saved_ = false;
      shots_.clear();
      late_ids_.clear();
      event_.reset();
      sequence_code_.clear();
      return;
    }
    out.disk.push_back([](Outbox&) { util::InitSystemDir(entity::kAppLane, {"ShotLog"}); });
    out.push_back([ctx = ctx_, e = *event_] { EmitResetEvent(ctx, e); });
    if (point->lane_config) {
      // The shooter on the lane is the one the range officer last set: lane messaging, the screen and
      // this engine take it as if the command had just come again.
      lane_config_ = point->lane_config;
      out.push_back([ctx = ctx_, config = *lane_config_] {
        bus::EmitChecked(ctx, kCategory, lane::kRequestedChangeLaneConfig, config);
      });
    }
    if (!late_ids_.empty()) AnnounceLateLocked(out);
    RenumberLocked(out);
    AnnounceScoreLocked(out);
    out.push_back([ctx = ctx_, tnum = tnum_] { EmitRestoredLog(ctx, entity::LogRestoredInfo{tnum}); });
    out.push_back([ctx = ctx_] { bus::EmitNotify(ctx, kResumed, bus::kNotifySuccess); });
    VLOG_INFO("Unfinished event is resumed.", {"SequenceCode", sequence_code_},
              {"Detail", std::to_string(shots_.size())});
    resumed = mode_;
  });
  return resumed;
}

void ScoreManagerApi::AnnounceScoreLocked(Outbox& out) {
  auto r = CalcLocked();
  UpdateResumePointLocked(r.total.Status, out);
  entity::EventScore score{0, std::move(r.series), std::move(r.total)};
  out.push_back([ctx = ctx_, score = std::move(score)]() mutable {
    EmitConfirmedLatestEventScore(ctx, std::move(score));
  });
}

EventScoreResult ScoreManagerApi::CalcEventScore(bool emit) {
  if (!emit) {
    util::MutexLock lock(mu_);
    return CalcLocked();
  }
  // Announced, so in order behind the changes whose records are still going to disk.
  EventScoreResult r;
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    r = CalcLocked();
    out.push_back([ctx = ctx_, score = entity::EventScore{0, r.series, r.total}]() mutable {
      EmitConfirmedLatestEventScore(ctx, std::move(score));
    });
  });
  return r;
}

std::vector<entity::ConfirmedShot> ScoreManagerApi::ReallocateShotNumber() {
  std::vector<entity::ConfirmedShot> copy;
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    RenumberLocked(out);
    copy = shots_;
  });
  return copy;
}

uint64_t ScoreManagerApi::GetCurrentMShotNum() {
  util::MutexLock lock(mu_);
  return CurrentMShotNumLocked();
}

entity::ConfirmedShot ScoreManagerApi::NewShotLocked(std::string id, uint64_t o_score,
                                                     const entity::TargetMode& mode, const entity::Time& time,
                                                     Outbox& out) {
  const auto& config = event_->Config;
  entity::ConfirmedShot s;
  s.TNum = tnum_;
  s.SId = std::move(id);
  s.CScore = entity::CountedScore(o_score, config.Acc);
  s.OScore = o_score;
  s.Mode = mode;
  s.TargetType = config.TargetType;
  s.Timestamp = time;
  s.Extra = TakeExtraMarkLocked(mode, out);
  s.InnerTen = o_score >= config.InnerTenScore;
  return s;
}

void ScoreManagerApi::AddShotLocked(entity::ConfirmedShot shot, bool late, Outbox& out) {
  const std::string id = shot.SId;
  const entity::Time time = shot.Timestamp;
  AppendLocked(std::move(shot), out);
  if (late) {
    // The mark is a record of its own after the shot's, so the shot line keeps the 16 fields every reader
    // knows.
    WriteLocked([id, time](const std::string& code) { return WriteLateLog(code, id, time); }, out);
    late_ids_.push_back(id);
    AnnounceLateLocked(out);
  }
  RenumberLocked(out);
  AnnounceScoreLocked(out);
  out.push_back([ctx = ctx_, last = shots_.back()] { EmitConfirmedLatestShot(ctx, last); });
}

void ScoreManagerApi::ConfirmShot(const entity::OriginalShot& raw, bool impossible_score) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    if (!event_) return;
    entity::ConfirmedShot s = NewShotLocked(raw.SId, raw.OScore, raw.Mode, raw.Timestamp, out);
    s.X = raw.X;
    s.Y = raw.Y;
    s.Disabled = raw.InaccurateScore;  // a shot whose score the target did not deliver does not count
    if (impossible_score) {
      // Kept with what the target sent, but never counted as it stands: disabled, marked illegal (the
      // mark every screen, report, log and the range's peers already carry), and worth 0 should the
      // range officer enable it after checking the hit.
      s.CScore = 0;
      s.Disabled = true;
      s.Illegal = true;
      s.InnerTen = false;
    }
    s.NoCoordinate = raw.InaccurateCoordinate;
    const bool late = clock_.State == entity::kClockRunning && !clock_.EndTime.IsZero() &&
                      !(raw.Timestamp < clock_.EndTime);
    AddShotLocked(std::move(s), late, out);
  });
}

void ScoreManagerApi::InsertZero(const entity::TargetMode& mode) {
  // A command without a proper mode (a foreign or broken payload) would leave a shot of no mode in the log.
  if (mode != entity::kModeSighting && mode != entity::kModeMatch) return;
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    if (!event_) return;
    // A hand-inserted shot: scored and marked like a decoded one.
    auto [id, time] = target::CreateShotId();
    entity::ConfirmedShot s = NewShotLocked(std::move(id), 0, mode, time, out);
    s.NoCoordinate = true;
    s.Manual = true;
    AddShotLocked(std::move(s), false, out);
  });
}

void ScoreManagerApi::ChangeFlagLocked(const std::string& shot_id, bool value, bool extra, Outbox& out) {
  auto it = std::find_if(shots_.begin(), shots_.end(), [&](const auto& s) { return s.SId == shot_id; });
  if (it != shots_.end()) {
    (extra ? it->Extra : it->Disabled) = value;
    // The shot with its new flag and the numbers it had before renumbering.
    if (extra) {
      out.push_back([ctx = ctx_, shot = *it] { EmitChangedShotExtraStatus(ctx, shot); });
    } else {
      out.push_back([ctx = ctx_, shot = *it] { EmitChangedShotDisabledStatus(ctx, shot); });
    }
    WriteLocked(
        [shot_id, value, extra, now = entity::Time::Now()](const std::string& code) {
          return extra ? WriteExtraLog(code, shot_id, value, now)
                       : WriteDisabledLog(code, shot_id, value, now);
        },
        out);
  }
  RenumberLocked(out);
  AnnounceScoreLocked(out);
}

void ScoreManagerApi::ChangeShotDisabledStatus(const std::string& shot_id, bool disabled) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) { ChangeFlagLocked(shot_id, disabled, false, out); });
}

void ScoreManagerApi::ChangeShotExtraStatus(const std::string& shot_id, bool extra) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) { ChangeFlagLocked(shot_id, extra, true, out); });
}

void ScoreManagerApi::ChangeReadyExtrashot(bool ready) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    ready_extra_ = ready;
    out.push_back([ctx = ctx_, ready] { EmitChangedReadyExtrashot(ctx, ready); });
  });
}

void ScoreManagerApi::InsertShotList(const std::vector<entity::ConfirmedShot>& shots) {
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    const entity::TargetType face = event_ ? event_->Config.TargetType : entity::TargetType();
    const entity::Accuracy acc = event_ ? event_->Config.Acc : entity::Accuracy();
    const bool same_face =
        std::all_of(shots.begin(), shots.end(), [&](const auto& s) { return s.TargetType == face; });
    if (!same_face) {
      VLOG_ERROR("Can't merge shot list because target type is wrong.");
      out.push_back([ctx = ctx_] { bus::EmitNotify(ctx, kMergeWrongType, bus::kNotifyError); });
    } else {
      for (auto s : shots) {
        s.MShotNum = s.SShotNum = s.MShotCount = s.SShotCount = 0;
        if (acc == entity::kAccRing) s.CScore = s.CScore / 100 * 100;
        AppendLocked(std::move(s), out);
      }
    }
    RenumberLocked(out);
    AnnounceScoreLocked(out);
  });
}

void ScoreManagerApi::RestoreLog(uint64_t tnum, const std::string& log_name) {
  // Read before the change: a log that is still written to is the current event's, and that one is
  // only restored while it holds no shot.
  auto restored = LoadShotLog(log_name);
  auto late_ids = LoadLateShotIds(log_name);
  Run([&](Outbox& out) REQUIRES(log_mu_, mu_) {
    if (!shots_.empty()) {
      VLOG_ERROR("Log restore rejected because shot already exists.", {"LogName", log_name});
      return;
    }
    for (auto& s : restored) AppendLocked(std::move(s), out);
    // Late marks come back with their shots, and are written into the new log too.
    for (const auto& id : late_ids) {
      auto it = std::find_if(shots_.begin(), shots_.end(), [&](const auto& s) { return s.SId == id; });
      if (it == shots_.end()) continue;
      WriteLocked(
          [id, time = it->Timestamp](const std::string& code) { return WriteLateLog(code, id, time); }, out);
      late_ids_.push_back(id);
    }
    if (!late_ids_.empty()) AnnounceLateLocked(out);
    RenumberLocked(out);
    AnnounceScoreLocked(out);
    out.push_back([ctx = ctx_, tnum] { EmitRestoredLog(ctx, entity::LogRestoredInfo{tnum}); });
  });
}

std::vector<entity::ConfirmedShot> ScoreManagerApi::GetShotList() {
  util::MutexLock lock(mu_);
  return shots_;
}

std::optional<entity::Event> ScoreManagerApi::GetEvent() {
  util::MutexLock lock(mu_);
  return event_;
}

entity::EventScore ScoreManagerApi::GetEventScore(uint64_t tnum) {
  util::MutexLock lock(mu_);
  auto r = CalcLocked();
  return {tnum, std::move(r.series), std::move(r.total)};
}

bool ScoreManagerApi::ReadyExtra() {
  util::MutexLock lock(mu_);
  return ready_extra_;
}

void ScoreManagerApi::AnnounceLateLocked(Outbox& out) {
  out.push_back(
      [ctx = ctx_, ids = late_ids_]() mutable { clock::EmitChangedLateShots(ctx, std::move(ids)); });
}

void ScoreManagerApi::SetMatchClock(const entity::MatchClock& clock) {
  util::MutexLock lock(mu_);
  clock_ = clock;
}

std::vector<std::string> ScoreManagerApi::LateShotIds() {
  util::MutexLock lock(mu_);
  return late_ids_;
}

std::string ScoreManagerApi::SequenceCode() {
  util::MutexLock lock(mu_);
  return sequence_code_;
}

}  // namespace volara::score
