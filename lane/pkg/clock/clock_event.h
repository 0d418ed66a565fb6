#pragma once

// Events of the lane's match clock (category "Clock").

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/entity/match_clock.h"
#include "common/mqtt/ope/match_clock.h"

namespace volara::clock {

inline constexpr const char* kCategory = "Clock";
// Lane messaging turns each clock command from the range into this; payload: mqtt::ope::MatchClockParameter.
inline constexpr bus::Event<mqtt::ope::MatchClockParameter> kRequestedMatchClock{"RequestedMatchClock"};
// Payload: the lane's clock after an accepted command ("remaining" as of that moment).
inline constexpr bus::Event<entity::MatchClock> kChangedMatchClock{"ChangedMatchClock"};

// Payload: the ids of the current event's shots fired after the match time (the scoring engine's list,
// whole, after every change).
inline constexpr bus::Event<std::vector<std::string>> kChangedLateShots{"ChangedLateShots"};

void EmitChangedLateShots(bus::Context* ctx, std::vector<std::string> ids);
void HandleChangedLateShots(bus::Context* ctx, std::function<void(const std::vector<std::string>&)> handler,
                            bus::Bus::Group group = bus::Bus::kOwnExecutor);

void EmitChangedMatchClock(bus::Context* ctx, entity::MatchClock clock);
void HandleChangedMatchClock(bus::Context* ctx, std::function<void(const entity::MatchClock&)> handler,
                             bus::Bus::Group group = bus::Bus::kOwnExecutor);

inline constexpr std::tuple kEvents{kRequestedMatchClock, kChangedMatchClock, kChangedLateShots};

}  // namespace volara::clock
