#pragma once

// Shot statistics: where a group sits, how tight it is, what it scores and how fast it was shot.
// Pure functions over the shot list; the lane's page computes the same figures with its TypeScript
// twin (common/frontend/src/stats), and both are checked against one table of cases
// (common/stats/testdata/shot_stats_cases.json).
//
// Which shots count where:
// - a group is the counted (neither disabled nor extra) match shots: all of them, or those of the
//   current series;
// - every shot of the group enters the score figures; only shots with a position (not
//   "noCoordinate") enter the position figures;
// - the pace is taken from shots the target delivered: a zero inserted by hand carries the time of
//   its insertion, not of a shot, so manual shots are left out of the time figures.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/entity/entity.h"

namespace volara::stats {

// Figures of one group. Positions and distances in millimetres (x to the right, y upwards), scores in
// rings, times in seconds. Position figures mean nothing while `placedShots` is 0, time figures while
// `intervals` is 0.
struct GroupStats {
  uint64_t Shots = 0;        // shots in the score figures
  uint64_t PlacedShots = 0;  // shots in the position figures
  double MpiX = 0;           // mean point of impact
  double MpiY = 0;
  double ExtremeSpread = 0;  // largest centre-to-centre distance
  double MeanRadius = 0;     // mean distance from the mean point of impact
  double AverageScore = 0;   // mean counted score
  uint64_t Intervals = 0;    // gaps between consecutive delivered shots
  double MeanInterval = 0;
  double LastInterval = 0;
};

// The match so far and the series being shot (the one the latest counted match shot belongs to).
struct ShotStats {
  GroupStats Match;
  GroupStats Series;
  std::string SeriesId;  // empty beyond the event's series or without any
};

// Figures of the given shots, all of them taken as one group (no selection here).
GroupStats ComputeGroup(const std::vector<entity::ConfirmedShot>& group);

// The counted match shots of the list, in list order.
std::vector<entity::ConfirmedShot> MatchShots(const std::vector<entity::ConfirmedShot>& shots);

// The counted match shots in series, in order: each series of the event as the scoring engine fills it,
// then (past the last series, or without any) groups of ten with an empty id. Empty groups are left out.
std::vector<std::pair<std::string, std::vector<entity::ConfirmedShot>>> SeriesGroups(
    const std::vector<entity::ConfirmedShot>& shots, const entity::EventConfig& config);

// The counted match shots of the series being shot, and that series' id. Series are filled in order as
// the scoring engine fills them; past the last series (or in an event without series) shots are taken
// in tens, as the score report groups them.
std::vector<entity::ConfirmedShot> CurrentSeriesShots(const std::vector<entity::ConfirmedShot>& shots,
                                                      const entity::EventConfig& config,
                                                      std::string* series_id);

ShotStats ComputeShotStats(const std::vector<entity::ConfirmedShot>& shots,
                           const entity::EventConfig& config);

}  // namespace volara::stats
