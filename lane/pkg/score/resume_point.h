#pragma once

// Where a lane picks up after it was killed or lost power in the middle of an event: the event, the
// shot log it writes to, the target mode and the shooter the range officer set, kept in "resume.json" in the
// lane's data folder while an event of the range officer runs and is not finished. Free practice, a reset and
// a finished event leave no resume point, so such a lane starts as it always did.

#include <optional>
#include <string>

#include "common/entity/entity.h"
#include "common/mqtt/ope/parameters.h"
#include "common/util/result.h"

namespace volara::score {

struct ResumePoint {
  std::string sequence_code;  // the shot log's name without ".log"
  entity::Event event;
  entity::TargetMode mode = entity::kModeSighting;
  // The range officer's last "change-lane-config" (lane name, start number, shooter), when one came.
  std::optional<mqtt::ope::ChangeLaneConfigParameter> lane_config;
};

// Replaces the resume point; it is on disk (synced, replaced whole) when this succeeds.
util::Status SaveResumePoint(const ResumePoint& point);
// The resume point, or nullopt when there is none or it cannot be read as one.
std::optional<ResumePoint> LoadResumePoint();
void ClearResumePoint();

}  // namespace volara::score
