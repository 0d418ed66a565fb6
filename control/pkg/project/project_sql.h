#pragma once

// Statements shared by the project's own start-list operations and the two imports.

#include "common/entity/target.h"
#include "control/pkg/project/sqlite_db.h"

namespace volara::control::project {

inline constexpr const char* kSqlAddStartData =
    "INSERT OR IGNORE INTO START_NUMBERS (RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, "
    "SHOOTER_NAME, "
    "SHOOTER_NATION) VALUES (?,?,?,?,?,?,?);";
inline constexpr const char* kSqlReplaceStartData =
    "INSERT OR REPLACE INTO START_NUMBERS (RELAY, TARGET_NUMBER, START_NUMBER, EVENT_CODE, LANE_NAME, "
    "SHOOTER_NAME, "
    "SHOOTER_NATION) VALUES (?,?,?,?,?,?,?);";

// Binds the seven columns in the order of the statements above.
inline void BindStartData(sqlite::Statement& s, const entity::StartData& d) {
  auto clamp = [](uint64_t v) {
    return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
  };
  s.Bind(1, d.Relay);
  s.Bind(2, clamp(d.TNum));
  s.Bind(3, clamp(d.StartNum));
  s.Bind(4, d.ECd);
  s.Bind(5, d.LName);
  s.Bind(6, d.ShooterName);
  s.Bind(7, d.ShooterNation);
}

}  // namespace volara::control::project
