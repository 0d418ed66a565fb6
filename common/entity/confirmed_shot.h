#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/entity/enums.h"
#include "common/entity/json.h"
#include "common/entity/time.h"

namespace volara::entity {

// One shot as the lane keeps, logs, publishes and reports it. A shot is counted when it is neither
// disabled nor extra; the four numbers are filled in by the scoring engine.
struct ConfirmedShot {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string SId;
  uint64_t CScore = 0;
  uint64_t OScore = 0;
  int64_t X = 0;
  int64_t Y = 0;
  TargetMode Mode;
  ::volara::entity::TargetType TargetType;
  Time Timestamp;
  bool Disabled = false;
  bool InnerTen = false;
  bool Illegal = false;
  bool NoCoordinate = false;
  bool Manual = false;
  bool Extra = false;
  uint64_t MShotNum = 0;
  uint64_t SShotNum = 0;
  uint64_t MShotCount = 0;
  uint64_t SShotCount = 0;

  bool Counted() const { return !Disabled && !Extra; }
  std::string GetTextTNum() const { return std::to_string(TNum); }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("SId", "sId", s.SId);
    v("CScore", "cScore", s.CScore);
    v("OScore", "oScore", s.OScore);
    v("X", "x", s.X);
    v("Y", "y", s.Y);
    v("Mode", "mode", s.Mode);
    v("TargetType", "targetType", s.TargetType);
    v("Timestamp", "timestamp", s.Timestamp);
    v("Disabled", "disabled", s.Disabled);
    v("InnerTen", "innerTen", s.InnerTen);
    v("Illegal", "illegal", s.Illegal);
    v("NoCoordinate", "noCoordinate", s.NoCoordinate);
    v("Manual", "manual", s.Manual);
    v("Extra", "extra", s.Extra);
    v("MShotNum", "mShotNum", s.MShotNum);
    v("SShotNum", "sShotNum", s.SShotNum);
    v("MShotCount", "mShotCount", s.MShotCount);
    v("SShotCount", "sShotCount", s.SShotCount);
  }
};

// Counted score of a reported score under an accuracy: whole rings under RING, as reported under
// DECIMAL, nothing under any other accuracy.
inline uint64_t CountedScore(uint64_t o_score, const Accuracy& acc) {
  if (acc == kAccDecimal) return o_score;
  if (acc == kAccRing) return o_score / 100 * 100;
  return 0;
}

// One raw shot as decoded from the target, before scoring.
struct OriginalShot {
  static constexpr bool kIsRecord = true;
  std::string SId;
  uint64_t OScore = 0;
  int64_t X = 0;
  int64_t Y = 0;
  TargetMode Mode;
  bool InaccurateScore = false;
  bool InaccurateCoordinate = false;
  Time Timestamp;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("SId", "sId", s.SId);
    v("OScore", "oScore", s.OScore);
    v("X", "x", s.X);
    v("Y", "y", s.Y);
    v("Mode", "mode", s.Mode);
    v("InaccurateScore", "inaccurateScore", s.InaccurateScore);
    v("InaccurateCoordinate", "inaccurateCoordinate", s.InaccurateCoordinate);
    v("Timestamp", "timestamp", s.Timestamp);
  }
};

// The lane's whole shot list with its counts.
struct ShotListInfo {
  static constexpr bool kIsRecord = true;
  std::vector<ConfirmedShot> SList;
  uint64_t AllShots = 0;
  uint64_t EnabledShots = 0;
  uint64_t MShots = 0;
  uint64_t SShots = 0;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("SList", "sList", s.SList);
    v("AllShots", "allShots", s.AllShots);
    v("EnabledShots", "enabledShots", s.EnabledShots);
    v("MShots", "mShots", s.MShots);
    v("SShots", "sShots", s.SShots);
  }
};

}  // namespace volara::entity
