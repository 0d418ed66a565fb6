/*
 * Feeds simulated finals to ComputeFinal and checks whom it calls next and how it ranks the
 * finalists. Final holds the inputs, its helpers append to them, and Compute hands the whole state
 * over in one go. Order matters inside a setup: an elimination has to be recorded before FireTo
 * runs for a later shot, or the eliminated lane keeps firing. Since each target scores the same
 * with every shot, a tie is made by taking the exact difference off one lane's last shot.
 */
#include "control/pkg/finals/standings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace volara::control::finals {
namespace {

FinalFormat Issf() {
  FinalFormat f;
  f.Name = "ISSF";
  f.Finalists = 8;
  f.Shots = 24;
  f.Acc = entity::kAccDecimal;
  // Six single eliminations take the field from 8 to 2, and those two fire shots 23 and 24 for the
  // medals.
  for (uint64_t k : {12, 14, 16, 18, 20, 22}) f.Eliminations.push_back({k, 1});
  return f;
}

entity::ConfirmedShot Shot(uint64_t o_score, entity::TargetMode mode = entity::kModeMatch) {
  entity::ConfirmedShot s;
  s.OScore = o_score;
  s.Mode = std::move(mode);
  return s;
}

// Eight finalists on targets 1 to 8. Target t scores 10.(9-t) with every shot, so after any shot the
// order is 1, 2, ..., 8 and the last place is always the highest target number still in.
struct Final {
  FinalFormat format = Issf();
  std::vector<Finalist> finalists;
  std::map<uint64_t, std::vector<entity::ConfirmedShot>> shots;
  std::vector<Elimination> eliminations;
  std::vector<ShootOffShot> shoot_offs;

  explicit Final(uint64_t count = 8) {
    for (uint64_t t = 1; t <= count; ++t)
      finalists.push_back({t, 100 + t, "Shooter " + std::to_string(t), "JPN"});
  }
  // In hundredths of a ring: target 1 gets 1080 and target 8 gets 1010, so neighbours drift 10
  // apart with each shot.
  static uint64_t Usual(uint64_t t) { return 1000 + (9 - t) * 10; }
  // Every finalist still in fires up to shot k.
  void FireTo(uint64_t k) {
    for (const auto& f : finalists) {
      // An eliminated lane stops at the shot after which it went out: with 8 out after 12,
      // FireTo(13) gives lanes 1 to 7 a 13th shot and lane 8 none.
      uint64_t last = k;
      for (const auto& e : eliminations) {
        if (e.TNum == f.TNum) last = std::min(last, e.AfterShot);
      }
      // Counted looks up the same map, but std::map references stay valid, so the list can grow
      // meanwhile. Only counting shots are topped up; a lane already at its limit gets nothing.
      auto& list = shots[f.TNum];
      while (Counted(f.TNum) < last) list.push_back(Shot(Usual(f.TNum)));
    }
  }
  uint64_t Counted(uint64_t t) {
    uint64_t n = 0;
    for (const auto& s : shots[t]) n += s.Mode == entity::kModeMatch && !s.Disabled && !s.Extra;
    return n;
  }
  void Out(uint64_t t, uint64_t k, uint64_t place) { eliminations.push_back({t, k, place}); }
  void ShootOff(uint64_t t, uint64_t k, uint64_t round, uint64_t score) {
    shoot_offs.push_back({t, k, round, score, "so" + std::to_string(t) + "-" + std::to_string(round)});
  }
  // Runs the usual final up to shot k with every elimination before it confirmed.
  void RunTo(uint64_t k) {
    // Works as target number and place at once, because the highest target still in is always
    // last: 8 leaves after 12, 7 after 14, down to 3 after 22.
    uint64_t place = 8;
    for (uint64_t e : {12, 14, 16, 18, 20, 22}) {
      // The elimination after shot k itself stays unconfirmed, so RunTo(14) records only target 8.
      if (e >= k) break;
      FireTo(e);
      Out(place, e, place);
      --place;
    }
    FireTo(k);
  }
  FinalResult Compute() const { return ComputeFinal(format, finalists, shots, eliminations, shoot_offs); }
};

// The call is compared field by field. The standing shot is the last one that everybody still in
// has completed, which can lag behind the shot being called.
struct Case {
  const char* name;
  std::function<void(Final&)> setup;
  FinalCall call;
  uint64_t standing_shot;
};

TEST(FinalStandingsTest, CallsTheRangeOfficerAtTheRightMoment) {
  const std::vector<Case> cases = {
      {"nothing fired yet", [](Final&) {}, {kCallShoot, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}}, 0},
      {"lanes are called in lane order, whatever the finalists' order",
       [](Final& f) {
         std::reverse(f.finalists.begin(), f.finalists.end());
         f.FireTo(12);
         // 7 drops from 12 * 1020 = 12240 to 12120, which is 8's 12 * 1010. With the finalists
         // reversed, the call must still read 7, 8.
         f.shots[7].back().OScore -= 12 * 10;
       },
       {kCallShootOff, 12, {7, 8}, {}},
       12},
      {"standing waits for the last finalist",
       [](Final& f) {
         f.FireTo(3);
         f.shots[5].pop_back();
       },
       {kCallShoot, 3, {5}, {}},
       2},
      {"sighting shots do not count",
       [](Final& f) {
         f.FireTo(1);
         f.shots[2] = {Shot(1090, entity::kModeSighting)};
       },
       {kCallShoot, 1, {2}, {}},
       0},
      {"after shot 12 the last is named", [](Final& f) { f.FireTo(12); }, {kCallEliminate, 12, {8}, {8}}, 12},
      {"shot 13 of the others waits for the confirmation",
       [](Final& f) {
         f.FireTo(12);
         // Without a recorded elimination the standing stays at 12, although seven lanes have
         // fired 13 shots.
         for (uint64_t t = 1; t <= 7; ++t) f.shots[t].push_back(Shot(1000));
       },
       {kCallEliminate, 12, {8}, {8}},
       12},
      {"confirmed elimination moves on without the eliminated",
       [](Final& f) {
         f.FireTo(12);
         f.Out(8, 12, 8);
         f.FireTo(13);
       },
       {kCallShoot, 14, {1, 2, 3, 4, 5, 6, 7}, {}},
       13},
      {"shots from an eliminated lane do not count",
       [](Final& f) {
         f.FireTo(12);
         f.Out(8, 12, 8);
         f.FireTo(14);
         // If these two counted, 8 would have 12120 + 2180 = 14300 and pass 7's 14 * 1020 = 14280,
         // so the case would show it.
         f.shots[8].push_back(Shot(1090));
         f.shots[8].push_back(Shot(1090));
       },
       {kCallEliminate, 14, {7}, {7}},
       14},
      {"tie at the elimination place calls a shoot-off",
       [](Final& f) {
         f.FireTo(12);
         f.shots[7].back().OScore -= 12 * 10;  // 7 now has exactly 8's total
       },
       {kCallShootOff, 12, {7, 8}, {}},
       12},
      {"a shoot-off shot still missing keeps the call for that finalist",
       [](Final& f) {
         f.FireTo(12);
         f.shots[7].back().OScore -= 12 * 10;
         f.ShootOff(8, 12, 1, 1000);
       },
       {kCallShootOff, 12, {7}, {}},
       12},
      {"the shoot-off decides",
       [](Final& f) {
         f.FireTo(12);
         f.shots[7].back().OScore -= 12 * 10;
         f.ShootOff(7, 12, 1, 1020);
         f.ShootOff(8, 12, 1, 980);
       },
       {kCallEliminate, 12, {8}, {8}},
       12},
      {"an equal shoot-off shot calls another",
       [](Final& f) {
         f.FireTo(12);
         f.shots[7].back().OScore -= 12 * 10;
         f.ShootOff(7, 12, 1, 1020);
         f.ShootOff(8, 12, 1, 1020);
       },
       {kCallShootOff, 12, {7, 8}, {}},
       12},
      {"the second shoot-off shot can eliminate the other",
       [](Final& f) {
         f.FireTo(12);
         f.shots[7].back().OScore -= 12 * 10;
         f.ShootOff(7, 12, 1, 1020);
         f.ShootOff(8, 12, 1, 1020);
         // 7 loses round 2 with 950 against 1010. Target 7 therefore leaves in place 8: the call's
         // places belong to the ranking, not to the lane numbers.
         f.ShootOff(7, 12, 2, 950);
         f.ShootOff(8, 12, 2, 1010);
       },
       {kCallEliminate, 12, {7}, {8}},
       12},
      {"three tied: only those still tied at the cut shoot again",
       [](Final& f) {
         f.FireTo(12);
         // 6 loses 240 and 7 loses 120, which puts both on 8's 12120. In round 1 only 7 breaks
         // away, with 1050 against 1000.
         f.shots[6].back().OScore -= 2 * 12 * 10;
         f.shots[7].back().OScore -= 12 * 10;
         f.ShootOff(6, 12, 1, 1000);
         f.ShootOff(7, 12, 1, 1050);
         f.ShootOff(8, 12, 1, 1000);
       },
       {kCallShootOff, 12, {6, 8}, {}},
       12},
      {"a tie away from the elimination place needs no shoot-off",
       [](Final& f) {
         f.FireTo(12);
         f.shots[2].back().OScore -= 12 * 10;  // 2 ties with 3
       },
       {kCallEliminate, 12, {8}, {8}},
       12},
      {"a disabled shot leaves the shot to be fired again",
       [](Final& f) {
         f.FireTo(12);
         // The fifth shot drops out and the later ones move up, so lane 3 has 11 counting shots
         // and is called for shot 12, not for shot 5.
         f.shots[3][4].Disabled = true;
       },
       {kCallShoot, 12, {3}, {}},
       11},
      {"an extra shot does not count",
       [](Final& f) {
         f.FireTo(12);
         f.shots[3][4].Extra = true;
       },
       {kCallShoot, 12, {3}, {}},
       11},
      {"a zero inserted for a missed shot window counts as a shot",
       [](Final& f) {
         f.FireTo(11);
         auto zero = Shot(0);
         zero.Manual = true;
         zero.NoCoordinate = true;
         f.shots[1].push_back(zero);
         // The zero already is lane 1's 12th shot, so only the others fire here. Lane 1 ends on 11
         // * 1080 = 11880, below 8's 12120, and goes out first.
         f.FireTo(12);
       },
       {kCallEliminate, 12, {1}, {8}},
       12},
      {"after the medal shots the two left are ranked",
       [](Final& f) { f.RunTo(24); },
       {kCallFinished, 24, {}, {}},
       24},
      {"a tie after the last shot calls a shoot-off for gold",
       [](Final& f) {
         f.RunTo(24);
         f.shots[1].back().OScore -= 24 * 10;
       },
       {kCallShootOff, 24, {1, 2}, {}},
       24},
      {"a final of six skips the first two eliminations",
       [](Final& f) {
         // Places 8 and 7 are already empty, so the eliminations after 12 and 14 fall away and the
         // first one comes after 16.
         f.finalists.resize(6);
         f.FireTo(15);
       },
       {kCallShoot, 16, {1, 2, 3, 4, 5, 6}, {}},
       15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Final f;
    c.setup(f);
    auto r = f.Compute();
    EXPECT_EQ(r.Call.Kind, c.call.Kind);
    EXPECT_EQ(r.Call.AfterShot, c.call.AfterShot);
    EXPECT_EQ(r.Call.TNums, c.call.TNums);
    EXPECT_EQ(r.Call.Places, c.call.Places);
    EXPECT_EQ(r.Current.Shot, c.standing_shot);
    // History has one standing per completed shot, so the standing after shot n is at index n - 1.
    EXPECT_EQ(r.History.size(), c.standing_shot);
  }
}

TEST(FinalStandingsTest, MedalStandingGivesPlacesTotalsAndGaps) {
  Final f;
  f.RunTo(24);
  f.shots[1].back().OScore -= 24 * 10;  // tie for gold, broken by the shoot-off
  f.ShootOff(1, 24, 1, 1000);
  f.ShootOff(2, 24, 1, 1040);
  auto r = f.Compute();
  ASSERT_EQ(r.Call.Kind, kCallFinished);
  // Stops the test here on a wrong count, as the loop below indexes eight rows.
  ASSERT_EQ(r.Current.Rows.size(), 8u);
  struct Want {
    uint64_t t_num, place, total;
    bool out;
  };
  // Totals of those eliminated freeze at their last shot, such as 22 * 1060 for target 3.
  const Want want[] = {{2, 1, 24 * 1070, false}, {1, 2, 24 * 1070, false}, {3, 3, 22 * 1060, true},
                       {4, 4, 20 * 1050, true},  {5, 5, 18 * 1040, true},  {6, 6, 16 * 1030, true},
                       {7, 7, 14 * 1020, true},  {8, 8, 12 * 1010, true}};
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const auto& row = r.Current.Rows[i];
    EXPECT_EQ(row.TNum, want[i].t_num);
    EXPECT_EQ(row.Place, want[i].place);
    EXPECT_EQ(row.Rank, want[i].place);
    EXPECT_EQ(row.Total, want[i].total);
    EXPECT_EQ(row.Out, want[i].out);
  }
  EXPECT_EQ(r.Current.Rows[0].ShootOff, std::vector<uint64_t>{1040});
  EXPECT_EQ(r.Current.Rows[0].LastShot, 1070u);
  // The whole deduction for the tie sits on this one shot.
  EXPECT_EQ(r.Current.Rows[1].LastShot, 1080u - 240u);
  EXPECT_EQ(r.Current.Rows[2].Shots, 22u);

  // Half way: those still in carry their gap to the leader, tied totals share a rank.
  const auto& at13 = r.History[12];
  ASSERT_EQ(at13.Shot, 13u);
  EXPECT_EQ(at13.Rows[0].Gap, 0u);
  EXPECT_EQ(at13.Rows[1].Gap, 13u * 10);
  EXPECT_EQ(at13.Rows[6].Gap, 13u * 60);
  EXPECT_TRUE(at13.Rows[7].Out);
  // An eliminated finalist carries no gap, although 8's total is lower than the leader's.
  EXPECT_EQ(at13.Rows[7].Gap, 0u);
}

TEST(FinalStandingsTest, TiedTotalsShareARankUntilAShootOffSeparatesThem) {
  Final f;
  f.FireTo(12);
  // 2 now ties with 3 on 12720, away from the cut, so nothing separates them and the next rank is
  // 4. The tie of 7 and 8 is broken by their shoot-off, hence ranks 7 and 8.
  f.shots[2].back().OScore -= 12 * 10;
  f.shots[7].back().OScore -= 12 * 10;
  f.ShootOff(7, 12, 1, 1020);
  f.ShootOff(8, 12, 1, 980);
  auto rows = f.Compute().Current.Rows;
  std::vector<uint64_t> ranks;
  for (const auto& row : rows) ranks.push_back(row.Rank);
  EXPECT_EQ(ranks, (std::vector<uint64_t>{1, 2, 2, 4, 5, 6, 7, 8}));
}

TEST(FinalStandingsTest, RingFinalCountsWholeRings) {
  Final f;
  f.format.Acc = entity::kAccRing;
  f.FireTo(12);
  // 1009 must also count as 1000: fractions of a ring are cut off, not carried into the total.
  f.shots[1].back().OScore = 1009;
  auto r = f.Compute();
  // Every shot of the usual final is a ten in rings: all eight tie for the elimination place.
  EXPECT_EQ(r.Call.Kind, kCallShootOff);
  EXPECT_EQ(r.Call.TNums.size(), 8u);
  EXPECT_EQ(r.Current.Rows[0].LastShot, 1000u);
  EXPECT_EQ(r.Current.Rows[0].Total, 12u * 1000);
}

}  // namespace
}  // namespace volara::control::finals
