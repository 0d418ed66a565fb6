#pragma once

// What control and view receive on the lanes' monitor topics and pass on, as received, to their bus and
// their page. One descriptor per topic keeps the name each page listens for and its record the same in
// both programs.

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/monitor/match_clock.h"

namespace volara::mqtt::monitor {

inline constexpr bus::Event<entity::TargetInfo> kReceivedTargetInfoEvent{"ReceivedTargetInfo"};
inline constexpr bus::Event<entity::EventScore> kReceivedEventScoreEvent{"ReceivedEventScore"};
inline constexpr bus::Event<entity::ConfirmedShot> kReceivedLatestShotEvent{"ReceivedLatestShot"};
// Additive: the clock a lane counts (docs/match-clock.md).
inline constexpr bus::Event<MatchClockInfo> kReceivedMatchClockEvent{"ReceivedMatchClock"};

}  // namespace volara::mqtt::monitor
