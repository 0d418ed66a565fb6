#pragma once

// Every shared record in one include.
#include "common/entity/confirmed_shot.h"
#include "common/entity/enums.h"
#include "common/entity/event_config.h"
#include "common/entity/event_score.h"
#include "common/entity/json.h"
#include "common/entity/target.h"
#include "common/entity/target_info.h"
#include "common/entity/time.h"
#include "common/entity/trajectory.h"
