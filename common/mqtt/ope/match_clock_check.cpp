// The rules a lane applies to a clock command, apart from the topic's messaging so that the parser's
// fuzz target builds without a broker client.
#include "common/mqtt/ope/match_clock.h"

namespace volara::mqtt::ope {

std::string CheckMatchClock(const MatchClockParameter& param, const entity::Time& now) {
  if (param.State == entity::kClockStopped) return {};
  if (param.State != entity::kClockRunning && param.State != entity::kClockPaused) return "unknown state";
  if (param.Length <= 0) return "length is not positive";
  if (param.Length > kMaxClockLengthSeconds) return "length is over 24 hours";
  const int64_t length_ms = param.Length * 1000;
  if (param.State == entity::kClockPaused) {
    if (param.Remaining <= 0) return "paused with no time left";
    if (param.Remaining > length_ms) return "paused with more time left than the length";
    return {};
  }
  if (param.EndTime.IsZero()) return "no end time";
  const int64_t left = entity::ClockRemainingMillis(param.Clock(), now);
  if (left <= 0) return "end time is in the past";
  // A little slack for range computers whose clocks are not quite together.
  if (left > length_ms + 60'000) return "end time is further away than the length";
  return {};
}

}  // namespace volara::mqtt::ope
