/*
 * Turns a list of confirmed shots into figures for the whole match and for the series being shot.
 * ComputeShotStats takes the match group from MatchShots and the series group from
 * CurrentSeriesShots, which picks the last of the groups SeriesGroups cuts; both then go through
 * ComputeGroup. No state is kept between calls. List order matters: series are cut and intervals
 * measured in the order the shots stand, without sorting.
 */
#include "common/stats/shot_stats.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace volara::stats {

namespace {

constexpr double kPerMillimetre = 100.0;  // positions travel in hundredths of a millimetre
constexpr double kPerRing = 100.0;        // scores travel in hundredths of a ring
constexpr size_t kShotsPerGroup = 10;

bool InMatch(const entity::ConfirmedShot& s) { return s.Counted() && s.Mode == entity::kModeMatch; }

double Seconds(const entity::Time& from, const entity::Time& to) {
  // Whole seconds and the fractions apart: times centuries apart (a shot list from elsewhere may hold
  // any) differ by more than 64 bits of nanoseconds hold, and doubles of the whole instants lose the
  // fractions.
  using namespace std::chrono;
  const auto a = from.Instant().time_since_epoch();
  const auto b = to.Instant().time_since_epoch();
  // floor rounds down before the epoch too, so both fractions stay from 0 up to 1. From 1.9 s to
  // 3.2 s the floors are 1 and 3, giving 2 + (0.2 - 0.9) = 1.3; the result is negative when `to`
  // is the earlier time.
  const auto sa = floor<seconds>(a);
  const auto sb = floor<seconds>(b);
  return static_cast<double>((sb - sa).count()) + duration<double>((b - sb) - (a - sa)).count();
}

}  // namespace

GroupStats ComputeGroup(const std::vector<entity::ConfirmedShot>& group) {
  GroupStats g;
  g.Shots = group.size();
  // An empty group keeps its zeros; going on would divide by a size of 0.
  if (group.empty()) return g;

  double score = 0;
  std::vector<std::pair<double, double>> placed;
  for (const auto& s : group) {
    score += static_cast<double>(s.CScore);
    if (!s.NoCoordinate) placed.emplace_back(static_cast<double>(s.X), static_cast<double>(s.Y));
  }
  g.AverageScore = score / static_cast<double>(group.size()) / kPerRing;

  g.PlacedShots = placed.size();
  if (!placed.empty()) {
    double sx = 0, sy = 0;
    for (const auto& [x, y] : placed) {
      sx += x;
      sy += y;
    }
    const double mx = sx / static_cast<double>(placed.size());
    const double my = sy / static_cast<double>(placed.size());
    double radius = 0, spread = 0;
    // Each pair is measured once, so the work grows with the square of the placed shots. A single
    // placed shot leaves radius and spread at 0.
    for (size_t i = 0; i < placed.size(); ++i) {
      radius += std::hypot(placed[i].first - mx, placed[i].second - my);
      for (size_t j = i + 1; j < placed.size(); ++j)
        spread = std::max(spread,
                          std::hypot(placed[i].first - placed[j].first, placed[i].second - placed[j].second));
    }
    g.MpiX = mx / kPerMillimetre;
    g.MpiY = my / kPerMillimetre;
    g.MeanRadius = radius / static_cast<double>(placed.size()) / kPerMillimetre;
    g.ExtremeSpread = spread / kPerMillimetre;
  }

  const entity::Time* first = nullptr;
  const entity::Time* previous = nullptr;
  for (const auto& s : group) {
    // A skipped shot does not break the chain: the next interval runs from the last timed shot
    // before it.
    if (s.Manual || s.Timestamp.IsZero()) continue;
    if (previous != nullptr) {
      g.LastInterval = Seconds(*previous, s.Timestamp);
      ++g.Intervals;
    } else {
      first = &s.Timestamp;
    }
    previous = &s.Timestamp;
  }
  // The gaps add up to last minus first, so the two ends are enough: shots at 0, 10 and 40 s give
  // two intervals, a mean of 40 / 2 = 20 and a last interval of 30.
  if (g.Intervals > 0) g.MeanInterval = Seconds(*first, *previous) / static_cast<double>(g.Intervals);
  return g;
}

std::vector<entity::ConfirmedShot> MatchShots(const std::vector<entity::ConfirmedShot>& shots) {
  std::vector<entity::ConfirmedShot> out;
  for (const auto& s : shots)
    if (InMatch(s)) out.push_back(s);
  return out;
}

std::vector<std::pair<std::string, std::vector<entity::ConfirmedShot>>> SeriesGroups(
    const std::vector<entity::ConfirmedShot>& shots, const entity::EventConfig& config) {
  const auto match = MatchShots(shots);
  std::vector<std::pair<std::string, std::vector<entity::ConfirmedShot>>> out;
  size_t begin = 0;
  for (const auto& series : config.Serieses) {
    if (series.Shots == 0 || begin >= match.size()) continue;
    // The series reached last may be only partly shot, so its end is cut to the shots there are.
    // With series of 10 and 10, 14 shots give groups of 10 and 4, and 25 shots give 10, 10 and a
    // rest of 5 for the loop below.
    const size_t end = std::min(match.size(), begin + static_cast<size_t>(series.Shots));
    out.emplace_back(series.Id,
                     std::vector<entity::ConfirmedShot>(match.begin() + static_cast<ptrdiff_t>(begin),
                                                        match.begin() + static_cast<ptrdiff_t>(end)));
    begin = end;
  }
  for (; begin < match.size(); begin += kShotsPerGroup) {
    const size_t end = std::min(match.size(), begin + kShotsPerGroup);
    out.emplace_back("", std::vector<entity::ConfirmedShot>(match.begin() + static_cast<ptrdiff_t>(begin),
                                                            match.begin() + static_cast<ptrdiff_t>(end)));
  }
  return out;
}

std::vector<entity::ConfirmedShot> CurrentSeriesShots(const std::vector<entity::ConfirmedShot>& shots,
                                                      const entity::EventConfig& config,
                                                      std::string* series_id) {
  auto groups = SeriesGroups(shots, config);
  // Since no group is empty and they follow list order, the last one holds the latest match shot.
  // A full series therefore stays current until the next shot arrives.
  if (series_id != nullptr) *series_id = groups.empty() ? std::string() : groups.back().first;
  if (groups.empty()) return {};
  return std::move(groups.back().second);
}

ShotStats ComputeShotStats(const std::vector<entity::ConfirmedShot>& shots,
                           const entity::EventConfig& config) {
  ShotStats out;
  out.Match = ComputeGroup(MatchShots(shots));
  out.Series = ComputeGroup(CurrentSeriesShots(shots, config, &out.SeriesId));
  return out;
}

}  // namespace volara::stats
