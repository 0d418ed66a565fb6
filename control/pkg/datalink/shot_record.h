#pragma once

// The "_SHOT" record that SIUS Rank reads: 24 fields separated by ";", one line per shot, ended by
// CR LF. The field layout is SIUS Rank's and must not change.

#include <cstdint>
#include <string>

#include "common/entity/entity.h"

namespace volara::control::datalink {

// The record of one shot, with its CR LF.
std::string FormatShotRecord(uint64_t start_num, const entity::Accuracy& accuracy,
                             const entity::ConfirmedShot& shot);

}  // namespace volara::control::datalink
