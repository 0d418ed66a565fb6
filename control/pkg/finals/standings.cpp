/*
 * Replays the final shot by shot from the inputs. For each shot number, ComputeFinal sorts those
 * still in by total, stops if someone has yet to fire, applies the confirmed eliminations, and
 * lets Resolve break the ties that matter by shoot-off. Each completed shot adds a standing to the
 * history; the loop ends at the first thing the range officer must do, or after the last shot.
 * State lives only in the local Shooter list, whose out and place fields change as the replay
 * advances, so earlier standings are copies that keep what was true then.
 */
#include "control/pkg/finals/standings.h"

#include <algorithm>
#include <optional>
#include <set>

namespace volara::control::finals {

namespace {

struct Shooter {
  const Finalist* who = nullptr;
  std::vector<uint64_t> scores;  // counted final shots, in order
  bool out = false;
  uint64_t out_after = 0;
  uint64_t place = 0;
};

// Stops at the shots that exist, so k may exceed the number fired.
uint64_t TotalAfter(const Shooter& s, uint64_t k) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < k && i < s.scores.size(); ++i) total += s.scores[i];
  return total;
}

class ShootOffs {
 public:
  ShootOffs(const std::vector<ShootOffShot>& shots, const entity::Accuracy& acc) {
    // Scores are converted once here, so shots that differ only below the shoot-off accuracy count
    // as equal. If a lane has two entries for the same shot and round, the later one replaces the
    // earlier.
    for (const auto& s : shots) scores_[{s.TNum, s.AfterShot}][s.Round] = CountedScore(acc, s.OScore);
  }
  std::optional<uint64_t> Get(uint64_t t_num, uint64_t k, uint64_t round) const {
    auto it = scores_.find({t_num, k});
    if (it == scores_.end()) return std::nullopt;
    auto r = it->second.find(round);
    if (r == it->second.end()) return std::nullopt;
    return r->second;
  }
  // Rounds 1, 2, ... without a gap: a round shot twice or out of turn is not guessed at.
  std::vector<uint64_t> Sequence(uint64_t t_num, uint64_t k) const {
    std::vector<uint64_t> seq;
    for (uint64_t round = 1;; ++round) {
      auto s = Get(t_num, k, round);
      if (!s) return seq;
      seq.push_back(*s);
    }
  }

 private:
  std::map<std::pair<uint64_t, uint64_t>, std::map<uint64_t, uint64_t>> scores_;
};

// Orders order[begin, end), a group still tied, by its shoot-off shots until every cut inside it is
// decided. A cut c is the boundary before position c. Members owing a shot are added to pending.
void ResolveGroup(std::vector<Shooter*>& order, size_t begin, size_t end, uint64_t k, uint64_t round,
                  const std::set<size_t>& cuts, const ShootOffs& so, std::vector<uint64_t>& pending) {
  if (end - begin < 2) return;
  // Only a cut strictly inside the group matters. With a tie at positions 6 and 7, cut 7 divides
  // it and needs a shoot-off; cut 6 lies before the group and leaves it alone.
  auto cut = cuts.upper_bound(begin);
  if (cut == cuts.end() || *cut >= end) return;
  bool complete = true;
  // Goes through the whole group before giving up, so that everyone owing this round is named in
  // one call. Nobody is reordered until the round is complete.
  for (size_t i = begin; i < end; ++i) {
    if (!so.Get(order[i]->who->TNum, k, round)) {
      pending.push_back(order[i]->who->TNum);
      complete = false;
    }
  }
  if (!complete) return;
  auto score = [&](const Shooter* s) { return *so.Get(s->who->TNum, k, round); };
  std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                   order.begin() + static_cast<std::ptrdiff_t>(end),
                   [&](const Shooter* a, const Shooter* b) { return score(a) > score(b); });
  for (size_t i = begin; i < end;) {
    size_t j = i + 1;
    while (j < end && score(order[j]) == score(order[i])) ++j;
    // Those equal in this round go on to the next as a smaller group. If 7 scores 1050 and 6 and 8
    // both 1000, then 7 moves to the front and only 6 and 8 may have to shoot again.
    ResolveGroup(order, i, j, k, round + 1, cuts, so, pending);
    i = j;
  }
}

// Orders those still in after shot k; the cuts are the places that must be decided now.
std::vector<Shooter*> Resolve(std::vector<Shooter*> order, uint64_t k, const std::set<size_t>& cuts,
                              const ShootOffs& so, std::vector<uint64_t>& pending) {
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    const uint64_t total = TotalAfter(*order[i], k);
    while (j < order.size() && TotalAfter(*order[j], k) == total) ++j;
    // Groups are formed by equal totals, so a shoot-off never moves a finalist past one with a
    // different total.
    ResolveGroup(order, i, j, k, 1, cuts, so, pending);
    i = j;
  }
  return order;
}

// Shots limits what is counted, while Fired tells how far the lane really is. Only shoot-off shots
// belonging to this shot number are shown.
FinalRow RowOf(const Shooter& s, uint64_t shots, const ShootOffs& so) {
  FinalRow row;
  row.TNum = s.who->TNum;
  row.StartNum = s.who->StartNum;
  row.ShooterName = s.who->ShooterName;
  row.ShooterNation = s.who->ShooterNation;
  row.Shots = std::min<uint64_t>(shots, s.scores.size());
  row.Fired = s.scores.size();
  row.Total = TotalAfter(s, row.Shots);
  row.LastShot = row.Shots == 0 ? 0 : s.scores[row.Shots - 1];
  row.ShootOff = so.Sequence(s.who->TNum, shots);
  return row;
}

// Those still in, in the given order, then those out by place.
FinalStanding Standing(uint64_t k, const std::vector<Shooter*>& in, const std::vector<Shooter>& all,
                       const ShootOffs& so) {
  FinalStanding st;
  st.Shot = k;
  for (size_t i = 0; i < in.size(); ++i) {
    FinalRow row = RowOf(*in[i], k, so);
    row.Place = in[i]->place;
    const FinalRow* prev = st.Rows.empty() ? nullptr : &st.Rows.back();
    // Equal neighbours share the earlier rank and the next one takes its position: totals 50, 40,
    // 40, 30 give ranks 1, 2, 2, 4. Differing shoot-off shots or a decided place end the sharing.
    row.Rank =
        (prev != nullptr && prev->Total == row.Total && prev->ShootOff == row.ShootOff && row.Place == 0)
            ? prev->Rank
            : i + 1;
    // The first row has the highest total, since shoot-offs reorder only equal totals, so this
    // unsigned subtraction can't wrap.
    row.Gap = st.Rows.empty() ? 0 : st.Rows.front().Total - row.Total;
    st.Rows.push_back(std::move(row));
  }
  std::vector<const Shooter*> out;
  for (const auto& s : all) {
    if (s.out) out.push_back(&s);
  }
  std::sort(out.begin(), out.end(), [](const Shooter* a, const Shooter* b) { return a->place < b->place; });
  for (const Shooter* s : out) {
    // Counted only up to the shot after which the finalist left; anything fired later on that lane
    // changes nothing.
    FinalRow row = RowOf(*s, s->out_after, so);
    row.Out = true;
    row.Place = s->place;
    row.Rank = s->place;
    st.Rows.push_back(std::move(row));
  }
  return st;
}

std::vector<Shooter*> ByTotal(std::vector<Shooter>& all, uint64_t k) {
  std::vector<Shooter*> in;
  for (auto& s : all) {
    if (!s.out) in.push_back(&s);
  }
  // The stable sort keeps equal totals in the finalists' order, so the same input gives the same
  // standing.
  std::stable_sort(in.begin(), in.end(),
                   [k](const Shooter* a, const Shooter* b) { return TotalAfter(*a, k) > TotalAfter(*b, k); });
  return in;
}

}  // namespace

FinalResult ComputeFinal(const FinalFormat& format, const std::vector<Finalist>& finalists,
                         const std::map<uint64_t, std::vector<entity::ConfirmedShot>>& shots,
                         const std::vector<Elimination>& eliminations,
                         const std::vector<ShootOffShot>& shoot_offs) {
  const ShootOffs so(shoot_offs, format.ShootOffAcc.empty() ? format.Acc : format.ShootOffAcc);
  std::vector<Shooter> all;
  // The lists made by ByTotal point into this vector and who points into finalists, so neither may
  // grow or move once the replay starts.
  all.reserve(finalists.size());
  for (const auto& f : finalists) {
    Shooter s;
    s.who = &f;
    if (auto it = shots.find(f.TNum); it != shots.end()) {
      for (const auto& shot : it->second) {
        const bool counted = shot.Mode == entity::kModeMatch && !shot.Disabled && !shot.Extra;
        if (counted && s.scores.size() < format.Shots)
          s.scores.push_back(CountedScore(format.Acc, shot.OScore));
      }
    }
    all.push_back(std::move(s));
  }

  // The lanes a call names are read out by the range officer: in lane order, whatever the finalists' order.
  auto lanes = [](std::vector<uint64_t> t_nums) {
    std::sort(t_nums.begin(), t_nums.end());
    return t_nums;
  };
  FinalResult result;
  // Shot 0 is the standing before the first shot. It isn't put in the history, whose size
  // therefore equals Current.Shot.
  result.Current = Standing(0, ByTotal(all, 0), all, so);
  for (uint64_t k = 1; k <= format.Shots; ++k) {
    std::vector<Shooter*> in = ByTotal(all, k);
    std::vector<uint64_t> missing;
    for (const Shooter* s : in) {
      if (s->scores.size() < k) missing.push_back(s->who->TNum);
    }
    // Current still holds the standing after shot k - 1, the last one that everybody completed.
    if (!missing.empty()) {
      result.Call = {kCallShoot, k, lanes(std::move(missing)), {}};
      break;
    }

    // A final with fewer finalists than its format skips the eliminations it does not need yet.
    const uint64_t target = format.RemainingAfter(k);
    std::vector<uint64_t> pending;
    if (format.EliminationAt(k) != nullptr && in.size() > target) {
      // What the range officer confirmed holds, whatever a later correction of a shot says.
      for (const auto& e : eliminations) {
        if (e.AfterShot != k) continue;
        auto it =
            std::find_if(in.begin(), in.end(), [&](const Shooter* s) { return s->who->TNum == e.TNum; });
        // Skips a lane that is already out or not in the final, and any confirmation beyond the
        // number who have to leave.
        if (it == in.end() || in.size() <= target) continue;
        (*it)->out = true;
        (*it)->out_after = k;
        (*it)->place = e.Place;
        in.erase(it);
      }
      // Still too many left, so the replay stops here even if later shots have come in. The only
      // cut is at target, so ties elsewhere stay unbroken.
      if (in.size() > target) {
        in = Resolve(std::move(in), k, {static_cast<size_t>(target)}, so, pending);
        result.Current = Standing(k, in, all, so);
        result.History.push_back(result.Current);
        if (!pending.empty()) {
          result.Call = {kCallShootOff, k, lanes(std::move(pending)), {}};
        } else {
          result.Call = {kCallEliminate, k, {}, {}};
          // Position i is place i + 1: with eight in and a target of 7, index 7 leaves in place 8.
          for (size_t i = target; i < in.size(); ++i) {
            result.Call.TNums.push_back(in[i]->who->TNum);
            result.Call.Places.push_back(i + 1);
          }
        }
        break;
      }
    }

    if (k == format.Shots) {
      std::set<size_t> cuts;
      // After the last shot every boundary is a cut, so any remaining tie has to be shot off.
      for (size_t c = 1; c < in.size(); ++c) cuts.insert(c);
      in = Resolve(std::move(in), k, cuts, so, pending);
      if (pending.empty()) {
        // Places are given all together, only when no shoot-off shot is owed; until then they stay
        // 0.
        for (size_t i = 0; i < in.size(); ++i) in[i]->place = i + 1;
      }
    }
    result.Current = Standing(k, in, all, so);
    result.History.push_back(result.Current);
    if (k == format.Shots) {
      if (!pending.empty()) {
        result.Call = {kCallShootOff, k, lanes(std::move(pending)), {}};
      } else {
        result.Call = {kCallFinished, k, {}, {}};
      }
    }
  }
  return result;
}

}  // namespace volara::control::finals
