#pragma once

// The scoring engine: the lane's single owner of the current event and of the shots fired in it.
// It confirms every raw shot from the decoder (counted score, inner ten, extra mark), appends it to
// the event's shot log, renumbers the list, recomputes series and total scores and announces the
// results on the bus. It also carries out the shot edits (insert zero, disable, extra, arm an extra
// shot, merge a pushed list, restore a log) and answers the range officer's questions.
//
// Lifetime: the subscribers registered by InitHandler call into this object, so the program closes
// its bus (Bus::Close) before destroying the engine.
//
// Every change runs under the write-order lock (log_mu_) from its first step to its last, and under
// the state lock (mu_) only while it changes memory. Its shot log records are then put on disk under
// log_mu_ alone, so a question (the shot list, the event score) is answered while the disk is slow,
// and its announcements go out after its records are on disk, in the order the changes ran (see Run
// in the .cpp). Every record handed out is a copy.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/entity/match_clock.h"
#include "common/mqtt/ope/parameters.h"
#include "common/util/mutex.h"
#include "common/util/result.h"

namespace volara::score {

struct EventScoreResult {
  std::vector<entity::SeriesScore> series;
  entity::TotalScore total;
};

class ScoreManagerApi {
 public:
  ScoreManagerApi() = default;
  ScoreManagerApi(const ScoreManagerApi&) = delete;
  ScoreManagerApi& operator=(const ScoreManagerApi&) = delete;

  void SetContext(bus::Context* ctx);
  // Stamped into every new shot; shots already in the list keep theirs.
  void SetTargetNumber(uint64_t tnum);
  // Subscribes the engine to "GeneratedShot" and the Requested commands and questions. Does nothing
  // without a context.
  void InitHandler();

  // Starts the given event with an empty shot list and a new shot log.
  void ResetEvent(const entity::Event& event);
  // Starts free practice: `serieses` series of 10 shots ("s1", "s2", …), none for no shot limit.
  void ResetNoEvent(const entity::TargetType& target_type, const entity::Accuracy& acc, bool trajectory,
                    uint64_t serieses);

  // At start-up, before the target is read: takes back the range officer's event that was running,
  // unfinished, when the lane last stopped, with its shot log, and announces it like a restored log.
  // Returns the target mode to go on in, or nullopt when there is nothing to resume (then the caller
  // starts free practice as usual).
  std::optional<entity::TargetMode> ResumeUnfinishedEvent();
  // The target mode the lane is in, kept with the resume point.
  void RememberTargetMode(const entity::TargetMode& mode);
  // The range officer's lane configuration (lane name, start number, shooter), kept with the resume point
  // so that a resumed lane shows the same shooter without the range sending it again.
  void RememberLaneConfig(const mqtt::ope::ChangeLaneConfigParameter& config);

  // Confirms a decoded shot (the "GeneratedShot" handler). Dropped while there is no event. A shot
  // with a score no face can give is kept, disabled and marked illegal, and counts 0 if enabled.
  void ConfirmShot(const entity::OriginalShot& raw, bool impossible_score = false);

  // Computes the event score; announces it ("ConfirmedLatestEventScore") when `emit` is true.
  EventScoreResult CalcEventScore(bool emit);
  // Renumbers the list, announces it ("ConfirmedLatestShotList") and returns a copy.
  std::vector<entity::ConfirmedShot> ReallocateShotNumber();
  // MShotNum of the last shot that has one; 0 when none has.
  uint64_t GetCurrentMShotNum();

  entity::EventScore NewEventScore() const { return {}; }
  entity::ShotListInfo NewShotListInfo() const { return {}; }

  // Shot edits.
  void InsertZero(const entity::TargetMode& mode);
  void ChangeShotDisabledStatus(const std::string& shot_id, bool disabled);
  void ChangeShotExtraStatus(const std::string& shot_id, bool extra);
  void ChangeReadyExtrashot(bool ready);
  // Appends shots pushed by the range officer (all must have the event's face), then renumbers and
  // announces.
  void InsertShotList(const std::vector<entity::ConfirmedShot>& shots);
  // Makes the named shot log the shot list when the list is empty; `tnum` goes into "RestoredLog".
  void RestoreLog(uint64_t tnum, const std::string& log_name);

  // Copies for questions and the front end.
  std::vector<entity::ConfirmedShot> GetShotList();
  std::optional<entity::Event> GetEvent();
  entity::EventScore GetEventScore(uint64_t tnum);
  bool ReadyExtra();
  std::string SequenceCode();
  // The match clock in force: a shot decoded at or after the end of a running period is marked late
  // (a record in the shot log and "ChangedLateShots"); it scores as any other.
  void SetMatchClock(const entity::MatchClock& clock);
  // Ids of the current event's late shots, in the order they were fired.
  std::vector<std::string> LateShotIds();

 private:
  // Work collected while a change holds mu_: its disk writes, in order, done under log_mu_ alone once
  // mu_ is released, and its announcements, emitted after the writes.
  struct Outbox {
    std::vector<std::function<void(Outbox&)>> disk;
    std::vector<std::function<void()>> bus;
    void push_back(std::function<void()> f) { bus.push_back(std::move(f)); }
  };

  // Runs `change(out)` under log_mu_ and mu_, then the disk work under log_mu_, then the announcements.
  template <class Change>
  void Run(Change&& change) EXCLUDES(log_mu_, mu_, announce_mu_);
  void ResetLocked(entity::Event event, const std::string& code_suffix, Outbox& out) REQUIRES(log_mu_, mu_);
  EventScoreResult CalcLocked() const REQUIRES(mu_);
  void AnnounceScoreLocked(Outbox& out) REQUIRES(log_mu_, mu_);
  void RenumberLocked(Outbox& out) REQUIRES(mu_);
  uint64_t CurrentMShotNumLocked() const REQUIRES(mu_);
  bool TakeExtraMarkLocked(const entity::TargetMode& mode, Outbox& out) REQUIRES(mu_);
  void AppendLocked(entity::ConfirmedShot shot, Outbox& out) REQUIRES(log_mu_, mu_);
  // A new shot of the event, scored and marked extra by the event's rules; the caller adds what the
  // target or the range officer told of it.
  entity::ConfirmedShot NewShotLocked(std::string id, uint64_t o_score, const entity::TargetMode& mode,
                                      const entity::Time& time, Outbox& out) REQUIRES(mu_);
  // Logs the new shot (and its late mark, when it came after the clock's end), renumbers and announces.
  void AddShotLocked(entity::ConfirmedShot shot, bool late, Outbox& out) REQUIRES(log_mu_, mu_);
  // Queues one record for the event's log; a failure is logged, and told to the user once per event.
  void WriteLocked(std::function<util::Status(const std::string& code)> write, Outbox& out)
      REQUIRES(log_mu_, mu_);
  // A record that did not reach the disk is logged each time and notified once; a written one passes.
  void LogFailure(const std::string& code, const util::Status& written, Outbox& out) REQUIRES(log_mu_);
  void AnnounceLateLocked(Outbox& out) REQUIRES(mu_);
  void ChangeFlagLocked(const std::string& shot_id, bool value, bool extra, Outbox& out)
      REQUIRES(log_mu_, mu_);
  // Keeps the resume point in step with the event: kept while it runs unfinished, gone once finished.
  void UpdateResumePointLocked(const std::string& total_status, Outbox& out) REQUIRES(log_mu_, mu_);
  void SaveResumePointLocked(Outbox& out) REQUIRES(log_mu_, mu_);

  bus::Context* ctx_ = nullptr;  // set once at start-up, before any handler runs

  // Taken first by every change and held until its records are on disk, so records reach the log in
  // the order of the changes; questions never take it.
  util::Mutex log_mu_ ACQUIRED_BEFORE(mu_, announce_mu_);
  bool log_failure_notified_ GUARDED_BY(log_mu_) =
      false;  // the user hears of a failing shot log once per event
  bool resume_point_saved_ GUARDED_BY(log_mu_) = false;  // resume.json describes the current event

  util::Mutex mu_;
  std::string sequence_code_ GUARDED_BY(mu_);
  std::vector<entity::ConfirmedShot> shots_ GUARDED_BY(mu_);
  std::optional<entity::Event> event_ GUARDED_BY(mu_);
  bool ready_extra_ GUARDED_BY(mu_) = false;
  uint64_t tnum_ GUARDED_BY(mu_) = 0;
  bool resumable_ GUARDED_BY(mu_) = false;  // the current event is the range officer's, not free practice
  entity::TargetMode mode_ GUARDED_BY(mu_) = entity::kModeSighting;
  // Survives events, like the shooter.
  std::optional<mqtt::ope::ChangeLaneConfigParameter> lane_config_ GUARDED_BY(mu_);
  entity::MatchClock clock_ GUARDED_BY(mu_);
  std::vector<std::string> late_ids_ GUARDED_BY(mu_);

  // Taken before log_mu_ is released, so announcements keep the changes' order.
  util::Mutex announce_mu_;
};

}  // namespace volara::score
