#pragma once

// A final as control keeps it: what was decided before it started (format, event, finalists on their
// lanes) and everything that happened since (every shot of the finalists' lanes, eliminations,
// shoot-off shots). The standings are derived from it, and stored beside it for the report.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/confirmed_shot.h"
#include "common/entity/json.h"
#include "control/pkg/finals/standings.h"

namespace volara::control::finals {

inline constexpr const char* kFinalRunning = "running";
inline constexpr const char* kFinalFinished = "finished";

struct FinalRecord {
  static constexpr bool kIsRecord = true;
  std::string ECd;
  std::string EventName;
  std::string Status;  // "running", "finished"; empty: no final
  entity::Time Started;
  FinalFormat Format;
  std::vector<Finalist> Finalists;
  std::vector<entity::ConfirmedShot>
      Shots;  // every shot of a finalist's lane since the start, as last reported
  std::vector<Elimination> Eliminations;
  std::vector<ShootOffShot> ShootOffs;
  std::vector<uint64_t> ShootOffArmed;  // lanes whose next shot is a shoot-off shot

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("ECd", "eCd", s.ECd);
    v("EventName", "eventName", s.EventName);
    v("Status", "status", s.Status);
    v("Started", "started", s.Started);
    v("Format", "format", s.Format);
    v("Finalists", "finalists", s.Finalists);
    v("Shots", "shots", s.Shots);
    v("Eliminations", "eliminations", s.Eliminations);
    v("ShootOffs", "shootOffs", s.ShootOffs);
    v("ShootOffArmed", "shootOffArmed", s.ShootOffArmed);
  }
};

// What the audience and the range officer's screen see: small enough to publish after every shot.
struct FinalBoard {
  static constexpr bool kIsRecord = true;
  std::string ECd;
  std::string EventName;
  std::string Name;  // the format's name
  std::string Status;
  uint64_t Shots = 0;  // shots of the whole final
  entity::Accuracy Acc;
  FinalStanding Standing;
  FinalCall Call;
  std::vector<uint64_t> ShootOffArmed;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("ECd", "eCd", s.ECd);
    v("EventName", "eventName", s.EventName);
    v("Name", "name", s.Name);
    v("Status", "status", s.Status);
    v("Shots", "shots", s.Shots);
    v("Acc", "acc", s.Acc);
    v("Standing", "standing", s.Standing);
    v("Call", "call", s.Call);
    v("ShootOffArmed", "shootOffArmed", s.ShootOffArmed);
  }
};

FinalResult ComputeFinal(const FinalRecord& record);
FinalBoard MakeBoard(const FinalRecord& record, const FinalResult& result);

}  // namespace volara::control::finals
