#include "common/mqtt/ope/match_clock.h"

#include <chrono>

#include "common/mqtt/family.h"

namespace volara::mqtt::ope {

std::string MatchClockTopic(uint64_t t_num) { return detail::NumberedTopic("lane/ope/", t_num, "/match-clock"); }

void RequestMatchClock(const Client& client, const MatchClockParameter& param) {
  (void)Publish(client, MatchClockTopic(param.TNum), kQoSMatchClock, true, param);
}

Result<> ListenMatchClock(const Client& client, uint64_t t_num,
                          std::function<void(const MatchClockParameter&)> handler) {
  return detail::SubscribeRecord<MatchClockParameter>(client, MatchClockTopic(t_num), kQoSMatchClock,
                                                      std::move(handler));
}

std::string CheckMatchClock(const MatchClockParameter& param, const entity::Time& now) {
  using namespace std::chrono;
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
  const int64_t left = duration_cast<milliseconds>(param.EndTime.Instant() - now.Instant()).count();
  if (left <= 0) return "end time is in the past";
  // A little slack for range computers whose clocks are not quite together.
  if (left > length_ms + 60'000) return "end time is further away than the length";
  return {};
}

}  // namespace volara::mqtt::ope
