#pragma once

// The standing of a final, computed afresh from what happened: each finalist's shots as the lane
// reported them, the eliminations the range officer confirmed and the shoot-off shots. Nothing else is
// kept, so a shot disabled or a zero inserted later simply gives the standing it should have given.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/entity/confirmed_shot.h"
#include "common/entity/json.h"
#include "control/pkg/finals/final_format.h"

namespace volara::control::finals {

struct Finalist {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  uint64_t StartNum = 0;
  std::string ShooterName;
  std::string ShooterNation;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("StartNum", "startNum", s.StartNum);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
  }
};

// Confirmed by the range officer: the finalist left after shot AfterShot in place Place.
struct Elimination {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  uint64_t AfterShot = 0;
  uint64_t Place = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("AfterShot", "afterShot", s.AfterShot);
    v("Place", "place", s.Place);
  }
};

// One shoot-off shot of a tie after shot AfterShot; Round counts the finalist's shoot-off shots there.
struct ShootOffShot {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  uint64_t AfterShot = 0;
  uint64_t Round = 0;
  uint64_t OScore = 0;
  std::string SId;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("AfterShot", "afterShot", s.AfterShot);
    v("Round", "round", s.Round);
    v("OScore", "oScore", s.OScore);
    v("SId", "sId", s.SId);
  }
};

struct FinalRow {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  uint64_t StartNum = 0;
  std::string ShooterName;
  std::string ShooterNation;
  uint64_t Rank = 0;   // among the finalists still in; equal totals share a rank
  uint64_t Place = 0;  // final place, once decided (eliminated, or after the last shot)
  bool Out = false;
  uint64_t Shots = 0;  // shots counted in Total
  uint64_t Fired = 0;  // counted final shots the lane has reported, perhaps more than Shots
  uint64_t Total = 0;
  uint64_t LastShot = 0;
  uint64_t Gap = 0;  // behind the leader, for those still in
  std::vector<uint64_t> ShootOff;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("StartNum", "startNum", s.StartNum);
    v("ShooterName", "shooterName", s.ShooterName);
    v("ShooterNation", "shooterNation", s.ShooterNation);
    v("Rank", "rank", s.Rank);
    v("Place", "place", s.Place);
    v("Out", "out", s.Out);
    v("Shots", "shots", s.Shots);
    v("Fired", "fired", s.Fired);
    v("Total", "total", s.Total);
    v("LastShot", "lastShot", s.LastShot);
    v("Gap", "gap", s.Gap);
    v("ShootOff", "shootOff", s.ShootOff);
  }
};

struct FinalStanding {
  static constexpr bool kIsRecord = true;
  uint64_t Shot = 0;  // the standing once every finalist still in has fired this shot
  std::vector<FinalRow> Rows;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Shot", "shot", s.Shot);
    v("Rows", "rows", s.Rows);
  }
};

inline constexpr const char* kCallShoot = "shoot";          // waiting for shot AfterShot from TNums
inline constexpr const char* kCallEliminate = "eliminate";  // TNums leave in Places, once confirmed
inline constexpr const char* kCallShootOff = "shootoff";    // TNums fire one more shoot-off shot
inline constexpr const char* kCallFinished = "finished";

// What the range officer has to do next.
struct FinalCall {
  static constexpr bool kIsRecord = true;
  std::string Kind;
  uint64_t AfterShot = 0;
  std::vector<uint64_t> TNums;
  std::vector<uint64_t> Places;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Kind", "kind", s.Kind);
    v("AfterShot", "afterShot", s.AfterShot);
    v("TNums", "tNums", s.TNums);
    v("Places", "places", s.Places);
  }
};

struct FinalResult {
  FinalStanding Current;               // the latest standing (shot 0 before the first)
  std::vector<FinalStanding> History;  // one per completed shot, in order
  FinalCall Call;
};

// shots: each finalist's shots in arrival order, by target number; only counted match shots count.
FinalResult ComputeFinal(const FinalFormat& format, const std::vector<Finalist>& finalists,
                         const std::map<uint64_t, std::vector<entity::ConfirmedShot>>& shots,
                         const std::vector<Elimination>& eliminations,
                         const std::vector<ShootOffShot>& shoot_offs);

}  // namespace volara::control::finals
