#pragma once

// Final mode: control runs an elimination final on the finalists' lanes. It follows every shot of
// those lanes, works out the standing once every finalist still in has fired a shot, names who goes at
// an elimination point and who shoots off on a tie, and acts on the range officer's confirmation. The
// record of the final lives in the project file, so a restarted control carries on where it was.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/util/mutex.h"
#include "common/util/result.h"
#include "control/pkg/finals/final_record.h"
#include "control/pkg/finals/qualification.h"

namespace volara::control::finals {

inline constexpr const char* kFinalCategory = "Final";
inline constexpr bus::Event<FinalBoard> kChangedFinalEvent{"ChangedFinal"};

// What the final needs from the rest of control; the program wires messaging, the project file and
// printing in. A link left empty does nothing.
struct FinalLinks {
  std::function<void(uint64_t t_num, const entity::Event& event)> change_event;
  std::function<void(uint64_t t_num, const std::string& l_name, uint64_t start_num, const std::string& name,
                     const std::string& nation)>
      change_lane_config;
  std::function<void(uint64_t t_num, const entity::TargetMode& mode)> change_target_mode;
  std::function<void(uint64_t t_num, const std::string& s_id, bool extra)> change_extrashot_status;
  std::function<void(uint64_t t_num, bool ready)> ready_extrashot;
  // To the broker, for view and the results website.
  std::function<void(const FinalBoard& board)> publish;
  // The project file; kAlreadyExists when create finds a final already stored under the event code.
  std::function<util::Status(const FinalRecord& record, const std::vector<FinalStanding>& standings,
                             bool create)>
      store;
  // The final still running in the project file just opened, if any.
  std::function<std::optional<FinalRecord>()> load_running;
  std::function<void(const std::string& html)> print;
  // The lanes on the range now that shoot the given event, as they answer (for the qualification ranking).
  std::function<std::vector<QualifyingLane>(const std::string& e_cd)> qualifying_lanes;
};

class FinalApi {
 public:
  explicit FinalApi(std::filesystem::path template_dir);

  void SetContext(bus::Context* ctx) { ctx_.store(ctx); }
  void SetLinks(FinalLinks links);
  // Follows the shots of the lanes and the project file being opened and closed.
  void InitHandler();

  // Bound methods.
  std::vector<FinalFormat> ListFinalFormat();
  // Starts a final: sends the final event and each finalist's name to the finalists' lanes.
  bool StartFinal(const std::string& format_file_name, const std::string& event_code,
                  const std::string& event_name, const std::vector<Finalist>& finalists);
  FinalBoard GetFinal();
  // The live ranking of a qualification event, by the results website's rules, to pick finalists from.
  std::vector<QualifiedShooter> RankQualification(const std::string& event_code);
  // The finalists' lanes go from sighting to match shots.
  void StartMatch();
  // Takes the finalists named by the current elimination call out of the final.
  bool ConfirmElimination();
  // Arms the lanes named by the current shoot-off call: their next shot is a shoot-off shot.
  bool StartShootOff();
  // Ends the final (also one that was not shot to the end); the record stays in the project file.
  void CloseFinal();
  void PrintFinalReport();

  // The whole record, for the report and for tests.
  FinalRecord Record();

  // What a shot from a lane does to the final.
  void OnShot(const entity::ConfirmedShot& shot);
  void OnDisabledStatus(const entity::ConfirmedShot& shot);
  // A lane's whole shot list as the recorder fetched it: the shots the final missed join it.
  void OnShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& list);

 private:
  struct Update {
    FinalBoard board;
    uint64_t generation = 0;
    bool store_failed = false;  // told to the officer by Announce, outside the lock
  };
  // With mu_ held: recomputes what the record now says and stores it in the project file (the store
  // takes the project's own lock, which never waits on this one).
  Update Recompute() REQUIRES(mu_);
  // Tells the page and the broker, without mu_; an update overtaken by a newer one is dropped (a failed
  // store is still told).
  void Announce(const Update& update);
  void Notify(const std::string& text, const std::string& type);
  bool IsFinalistLocked(uint64_t t_num) const REQUIRES(mu_);
  // With mu_ held, for a shot just appended to the record: a shoot-off shot, or one from a lane that is
  // out. True when the lane must be told the shot is extra.
  bool TakeShotLocked(const entity::ConfirmedShot& shot) REQUIRES(mu_);

  std::atomic<bus::Context*> ctx_{nullptr};
  const std::filesystem::path template_dir_;

  mutable util::Mutex mu_;
  FinalLinks links_ GUARDED_BY(mu_);
  FinalRecord record_ GUARDED_BY(mu_);
  FinalResult result_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  std::atomic<uint64_t> announced_{0};
};

}  // namespace volara::control::finals
