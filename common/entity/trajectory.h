/*
 * Plain data record that hands each field to a caller's visitor under two names, so generic code
 * can walk it.
 */
#pragma once

#include <cstdint>
#include <string>

#include "common/entity/enums.h"
#include "common/entity/json.h"

namespace volara::entity {

// One point of the aiming trace.
struct Trajectory {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  bool Aiming = false;
  bool Ready = false;
  uint64_t Score = 0;
  int64_t X = 0;
  int64_t Y = 0;
  TrajectoryStatus TrajStatus;

  std::string GetTextTNum() const { return std::to_string(TNum); }

  // Self deduces as const or non-const, so one list serves visitors that read and those that
  // assign through the reference.
  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Aiming", "aiming", s.Aiming);
    v("Ready", "ready", s.Ready);
    v("Score", "score", s.Score);
    v("X", "x", s.X);
    v("Y", "y", s.Y);
    v("TrajStatus", "trajStatus", s.TrajStatus);
  }
};

}  // namespace volara::entity
