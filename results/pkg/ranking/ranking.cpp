#include "results/pkg/ranking/ranking.h"

#include <algorithm>
#include <map>

#include "common/entity/score_calc.h"

namespace volara::results::ranking {
namespace {

// Puts the higher value first. Compared rather than subtracted, since an unsigned difference would
// wrap.
int Order(uint64_t a, uint64_t b) { return a > b ? -1 : a < b ? 1 : 0; }

}  // namespace

Standing Score(const entity::EventConfig& config, const Entrant& entrant) {
  Standing s;
  s.TNum = entrant.TNum;
  s.StartNum = entrant.StartNum;
  s.LName = entrant.LName;
  s.ShooterName = entrant.ShooterName;
  s.ShooterNation = entrant.ShooterNation;
  s.Relay = entrant.Relay;
  auto score = entity::CalcEventScore(config, entrant.Shots);
  s.Total = score.Total.CScore;
  s.InnerTen = score.Total.InnerTen;
  s.Series = std::move(score.Series);
  s.Status = score.Total.Status;
  for (const auto& shot : entrant.Shots)
    if (shot.Counted() && shot.Mode == entity::kModeMatch) ++s.ShotsFired;
  uint64_t limit = config.GetTotalShots();
  s.ShotsRemaining = limit > s.ShotsFired ? limit - s.ShotsFired : 0;
  return s;
}

int Compare(const entity::EventConfig& config, const Standing& a, const Standing& b) {
  if (int c = Order(a.Total, b.Total)) return c;
  // Inner tens part whole-ring scores only: a decimal score already tells how close to the centre.
  if (config.Acc != entity::kAccDecimal)
    if (int c = Order(a.InnerTen, b.InnerTen)) return c;
  size_t n = std::max(a.Series.size(), b.Series.size());
  // Counts back from the last series, a missing one being 0. With equal totals, series of 98 and
  // 102 beat 101 and 99, because 102 is compared with 99 first.
  for (size_t i = n; i-- > 0;) {
    uint64_t sa = i < a.Series.size() ? a.Series[i].CScore : 0;
    uint64_t sb = i < b.Series.size() ? b.Series[i].CScore : 0;
    if (int c = Order(sa, sb)) return c;
  }
  return 0;
}

std::vector<Standing> Rank(const entity::EventConfig& config, const std::vector<Entrant>& entrants) {
  std::vector<Standing> started, waiting;
  for (const auto& e : entrants) {
    Standing s = Score(config, e);
    (s.ShotsFired > 0 ? started : waiting).push_back(std::move(s));
  }
  // Shooters the rules cannot part are listed by start number, then target number, so the list
  // reads the same on every instance.
  auto by_number = [](const Standing& a, const Standing& b) {
    return a.StartNum != b.StartNum ? a.StartNum < b.StartNum : a.TNum < b.TNum;
  };
  std::sort(started.begin(), started.end(), [&](const Standing& a, const Standing& b) {
    int c = Compare(config, a, b);
    return c != 0 ? c < 0 : by_number(a, b);
  });
  std::sort(waiting.begin(), waiting.end(), by_number);
  for (size_t i = 0; i < started.size(); ++i) {
    bool same_as_previous = i > 0 && Compare(config, started[i - 1], started[i]) == 0;
    started[i].Rank = same_as_previous ? started[i - 1].Rank : i + 1;
    if (same_as_previous) started[i - 1].Tied = started[i].Tied = true;
  }
  // A relay's shooters keep the event's order among themselves, so one pass ranks every relay by the
  // same rules without scoring anyone again.
  struct RelayPlace {
    uint64_t count = 0;
    Standing* last = nullptr;
  };
  std::map<std::string, RelayPlace> relays;
  for (Standing& s : started) {
    if (s.Relay.empty()) continue;
    RelayPlace& place = relays[s.Relay];
    ++place.count;
    bool same_as_previous = place.last && Compare(config, *place.last, s) == 0;
    s.RelayRank = same_as_previous ? place.last->RelayRank : place.count;
    if (same_as_previous) place.last->RelayTied = s.RelayTied = true;
    place.last = &s;
  }
  started.insert(started.end(), std::make_move_iterator(waiting.begin()),
                 std::make_move_iterator(waiting.end()));
  return started;
}

}  // namespace volara::results::ranking
