#pragma once

// Series and total scores of a shot list under an event's course of fire. The lane announces what this
// gives, and the results website ranks by it, so both sides count a shot the same way.

#include <vector>

#include "common/entity/confirmed_shot.h"
#include "common/entity/event_config.h"
#include "common/entity/event_score.h"

namespace volara::entity {

// Counted match shots fill the series in list order; a series is finished once it holds its number of
// shots, and shots past the last series count in the total only. Sighting, disabled and extra shots
// count nowhere. The result's TNum is 0.
EventScore CalcEventScore(const EventConfig& config, const std::vector<ConfirmedShot>& shots);

}  // namespace volara::entity
