#pragma once

// The finalists from the qualification: the event's live ranking, worked out by the results website's
// own rules from what the lanes on that event report (their event and shot lists), so the range
// officer picks the same shooters the public sees on top.

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/entity.h"
#include "common/entity/json.h"

namespace volara::control::finals {

// One lane as it answered: its shooter (target information), its event and its shots.
struct QualifyingLane {
  entity::TargetInfo Info;
  entity::Event Event;
  std::vector<entity::ConfirmedShot> Shots;
};

struct QualifiedShooter {
  static constexpr bool kIsRecord = true;
  uint64_t Rank = 0;  // 0: no counted match shot yet
  bool Tied = false;
  uint64_t TNum = 0;  // the lane of the qualification
  uint64_t StartNum = 0;
  std::string ShooterName;
  std::string ShooterNation;
  uint64_t Total = 0;
  entity::Accuracy Acc;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Rank", "rank", s.Rank);
    v("Tied", "tied", s.Tied);
    v("TNum", "tNum", s.TNum);
    v("StartNum", "startNum", s.StartNum);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
    v("Total", "total", s.Total);
    v("Acc", "acc", s.Acc);
  }
};

// The ranking of event `e_cd` among the lanes that shoot it (a lane on another event is left out), best
// first; those without a counted match shot last.
std::vector<QualifiedShooter> RankQualification(const std::string& e_cd,
                                                const std::vector<QualifyingLane>& lanes);

}  // namespace volara::control::finals
