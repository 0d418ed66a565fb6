/*
 * Scores a shot list in two passes: the first adds up the total, the second deals the same shots
 * out to the series, and the total's status is then derived from those of the series.
 */
#include "common/entity/score_calc.h"

namespace volara::entity {

EventScore CalcEventScore(const EventConfig& config, const std::vector<ConfirmedShot>& shots) {
  EventScore r;
  r.Total.Status = kStatusNotYetStarted;
  auto counted_match = [](const ConfirmedShot& s) { return s.Counted() && s.Mode == kModeMatch; };
  bool any_counted_match = false;
  for (const auto& s : shots) {
    if (!counted_match(s)) continue;
    any_counted_match = true;
    r.Total.CScore += s.CScore;
    r.Total.InnerTen += s.InnerTen ? 1 : 0;
  }
  // Shared by all series, so each one goes on at the shot after the last one taken.
  size_t pos = 0;
  for (const auto& series : config.Serieses) {
    SeriesScore ss{series.Id, 0, 0, kStatusNotYetStarted};
    uint64_t count = 0;
    while (pos < shots.size()) {
      const auto& s = shots[pos++];
      if (!counted_match(s)) continue;
      ss.CScore += s.CScore;
      ss.InnerTen += s.InnerTen ? 1 : 0;
      ++count;
      ss.Status = kStatusInCompetition;
      if (count == series.Shots) {
        ss.Status = kStatusFinished;
        break;
      }
    }
    r.Series.push_back(std::move(ss));
  }
  bool any_in = false, any_not = false, any_fin = false;
  for (const auto& ss : r.Series) {
    any_in |= ss.Status == kStatusInCompetition;
    any_not |= ss.Status == kStatusNotYetStarted;
    any_fin |= ss.Status == kStatusFinished;
  }
  // Ten counted shots in two series of 10 leave one Finished and one NotYetStarted, which is still
  // InCompetition.
  if (any_in || (any_not && any_fin)) {
    r.Total.Status = kStatusInCompetition;
  } else if (any_fin) {
    r.Total.Status = kStatusFinished;
  } else {
    // With series, a counted shot would have been caught above, so this gives InCompetition only
    // for an event without series.
    r.Total.Status = any_counted_match ? kStatusInCompetition : kStatusNotYetStarted;
  }
  return r;
}

}  // namespace volara::entity
