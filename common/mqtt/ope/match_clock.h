#pragma once

// The match clock command, "lane/ope/<n>/match-clock" (docs/match-clock.md): the one retained command, so
// the broker hands the latest one to a lane that starts or reconnects during a period and it shows the
// right time at once. Older lanes do not subscribe to it and never see it.

#include <cstdint>
#include <functional>
#include <string>

#include "common/entity/entity.h"
#include "common/entity/match_clock.h"
#include "common/mqtt/client.h"

namespace volara::mqtt::ope {

inline constexpr uint8_t kQoSMatchClock = 1;
// Longest period a clock command may name; a longer one is a broken command.
inline constexpr int64_t kMaxClockLengthSeconds = 24 * 3600;

// A named period of `length` seconds that ends at `endTime` while "RUNNING", keeps `remaining`
// milliseconds while "PAUSED", and is gone once "STOPPED".
struct MatchClockParameter {
  static constexpr bool kIsRecord = true;
  uint64_t TNum = 0;
  std::string Name;
  entity::ClockState State;
  int64_t Length = 0;
  entity::Time EndTime;
  int64_t Remaining = 0;

  entity::MatchClock Clock() const { return {Name, State, Length, EndTime, Remaining}; }

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("TNum", "tNum", s.TNum);
    v("Name", "name", s.Name);
    v("State", "state", s.State);
    v("Length", "length", s.Length);
    v("EndTime", "endTime", s.EndTime);
    v("Remaining", "remaining", s.Remaining);
  }
};

std::string MatchClockTopic(uint64_t t_num);
// Published retained; lost (and logged) while disconnected.
void RequestMatchClock(const Client& client, const MatchClockParameter& param);
Result<> ListenMatchClock(const Client& client, uint64_t t_num,
                          std::function<void(const MatchClockParameter&)> handler);

// Why a clock command cannot be applied at `now`, or empty when it can: an unknown state, a length
// outside 1 s to 24 h, a running period whose end is past or further away than its length, a pause
// with nothing or more than the length left. Stopping needs nothing else.
std::string CheckMatchClock(const MatchClockParameter& param, const entity::Time& now);

}  // namespace volara::mqtt::ope
