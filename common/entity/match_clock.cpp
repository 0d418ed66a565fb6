#include "common/entity/match_clock.h"

#include <algorithm>
#include <chrono>

namespace volara::entity {

namespace {

// Milliseconds from `from` to `to`, for any two times a time may be: whole milliseconds first, as two
// instants 300 years apart are further apart than 64 bits of nanoseconds reach (a clock command from
// someone else may name any time).
int64_t MillisBetween(const Time& from, const Time& to) {
  using std::chrono::milliseconds;
  const auto a = std::chrono::floor<milliseconds>(from.Instant()).time_since_epoch().count();
  const auto b = std::chrono::floor<milliseconds>(to.Instant()).time_since_epoch().count();
  return b - a;
}

}  // namespace

int64_t ClockRemainingMillis(const MatchClock& clock, const Time& now) {
  if (clock.State == kClockPaused) return std::max<int64_t>(clock.Remaining, 0);
  if (clock.State != kClockRunning || clock.EndTime.IsZero()) return 0;
  return std::max<int64_t>(MillisBetween(now, clock.EndTime), 0);
}

}  // namespace volara::entity
