#pragma once

// The match clock of one lane: a named period ("準備・試射", "本射", …) of `Length` seconds, started,
// paused, resumed and stopped by the range officer. It travels as a command on
// "lane/ope/<n>/match-clock", and the lane reports the clock it counts on "lane/monitor/<n>/match-clock",
// so control and view show the time each lane itself counts down. Described in docs/match-clock.md.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/entity/json.h"
#include "common/entity/time.h"

namespace volara::entity {

using ClockState = std::string;
inline constexpr const char* kClockRunning = "RUNNING";  // counting down to EndTime
inline constexpr const char* kClockPaused = "PAUSED";    // held with Remaining left
inline constexpr const char* kClockStopped = "STOPPED";  // no period (also the empty text)

struct MatchClock {
  static constexpr bool kIsRecord = true;
  std::string Name;
  ClockState State;
  int64_t Length = 0;     // seconds of the whole period
  Time EndTime;           // RUNNING: when the period ends
  int64_t Remaining = 0;  // milliseconds left: PAUSED, and RUNNING as of the record's making

  bool Active() const { return State == kClockRunning || State == kClockPaused; }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Name", "name", s.Name);
    v("State", "state", s.State);
    v("Length", "length", s.Length);
    v("EndTime", "endTime", s.EndTime);
    v("Remaining", "remaining", s.Remaining);
  }
};

// Milliseconds left at `now`: none once a running period has ended, none without a period.
int64_t ClockRemainingMillis(const MatchClock& clock, const Time& now);

}  // namespace volara::entity
