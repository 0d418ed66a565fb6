#pragma once

// The clock a lane counts, "lane/monitor/<n>/match-clock" (docs/match-clock.md): sent with QoS 0 every
// second while a period runs or is paused, and once when it is stopped. "remaining" is as of sending, so a
// receiver counts down from the message's arrival and a computer whose clock is off shows the same time.
// Receivers forget a clock not renewed for 3 seconds, as they forget a silent lane.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/ope/match_clock.h"

namespace volara::mqtt::monitor {

// The command's record (name, state, length, end time, remaining as of sending) and the late shots.
struct MatchClockInfo : ope::MatchClockParameter {
  static constexpr bool kIsRecord = true;
  // Ids of the current event's shots fired after the match time.
  std::vector<std::string> LateShots;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    ope::MatchClockParameter::Fields(s, v);
    v("LateShots", "lateShots", s.LateShots);
  }
};

std::string MatchClockInfoTopic(uint64_t t_num);
void PublishMatchClock(const Client& client, uint64_t t_num, const MatchClockInfo& info);
Result<> SubscribeMatchClock(const Client& client, uint64_t t_num,
                             std::function<void(const MatchClockInfo&)> handler);
void UnsubscribeMatchClock(const Client& client, uint64_t t_num);

}  // namespace volara::mqtt::monitor
