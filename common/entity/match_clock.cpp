#include "common/entity/match_clock.h"

#include <algorithm>
#include <chrono>

namespace volara::entity {

int64_t ClockRemainingMillis(const MatchClock& clock, const Time& now) {
  if (clock.State == kClockPaused) return std::max<int64_t>(clock.Remaining, 0);
  if (clock.State != kClockRunning || clock.EndTime.IsZero()) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(clock.EndTime.Instant() - now.Instant());
  return std::max<int64_t>(left.count(), 0);
}

}  // namespace volara::entity
