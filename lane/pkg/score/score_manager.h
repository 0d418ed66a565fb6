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
// Every operation runs under one lock from its first step to its last. Announcements are made after
// the lock is released but in the order the operations ran (see Announce in the .cpp), and every
// record handed out is a copy.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/entity/match_clock.h"
#include "common/mqtt/ope/parameters.h"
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
  // Work collected under mu_ and emitted after it is released.
  using Outbox = std::vector<std::function<void()>>;

  void Announce(std::unique_lock<std::mutex>& state_lock, Outbox& out);
  void ResetLocked(entity::Event event, const std::string& code_suffix, Outbox& out);
  EventScoreResult CalcLocked() const;
  void AnnounceScoreLocked(Outbox& out);
  void RenumberLocked(Outbox& out);
  uint64_t CurrentMShotNumLocked() const;
  bool TakeExtraMarkLocked(const entity::TargetMode& mode, Outbox& out);
  void AppendLocked(entity::ConfirmedShot shot, Outbox& out);
  // A new shot of the event, scored and marked extra by the event's rules; the caller adds what the
  // target or the range officer told of it.
  entity::ConfirmedShot NewShotLocked(std::string id, uint64_t o_score, const entity::TargetMode& mode,
                                      const entity::Time& time, Outbox& out);
  // Logs the new shot (and its late mark, when it came after the clock's end), renumbers and announces.
  void AddShotLocked(entity::ConfirmedShot shot, bool late, Outbox& out);
  // A shot-log record that did not reach the disk is logged each time and notified once; a written one
  // passes.
  void LogFailureLocked(const util::Status& written, Outbox& out);
  void AnnounceLateLocked(Outbox& out);
  void ChangeFlagLocked(const std::string& shot_id, bool value, bool extra, Outbox& out);
  // Keeps the resume point in step with the event: kept while it runs unfinished, gone once finished.
  void UpdateResumePointLocked(const std::string& total_status);
  void SaveResumePointLocked();

  bus::Context* ctx_ = nullptr;  // set once at start-up, before any handler runs

  std::mutex mu_;  // guards every field below
  std::string sequence_code_;
  std::vector<entity::ConfirmedShot> shots_;
  std::optional<entity::Event> event_;
  bool ready_extra_ = false;
  uint64_t tnum_ = 0;
  bool log_failure_notified_ = false;  // the user hears of a failing shot log once per event
  bool resumable_ = false;             // the current event is the range officer's, not free practice
  bool resume_point_saved_ = false;    // resume.json describes the current event
  entity::TargetMode mode_ = entity::kModeSighting;
  std::optional<mqtt::ope::ChangeLaneConfigParameter> lane_config_;  // survives events, like the shooter
  entity::MatchClock clock_;
  std::vector<std::string> late_ids_;

  std::mutex announce_mu_;  // taken before mu_ is released, so announcements keep the operations' order
};

}  // namespace volara::score
