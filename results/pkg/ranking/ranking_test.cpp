/*
 * Checks the ranking rules on small tables of shooters whose shots are written in tenths of a
 * ring. Config and Make turn a table row into an event and its entrants, with the counted score
 * and the inner ten worked out per shot. Two tests pass the entrants through Rank and compare the
 * result line by line, for the whole event and then per relay. The last one calls Score alone to
 * check totals, shot counts and status.
 */
#include "results/pkg/ranking/ranking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace volara::results::ranking {
namespace {

using entity::ConfirmedShot;

// A shot as a lane reports it: the reported score in tenths ("104" is 10.4), and what makes it special.
enum Kind { kMatch, kSighting, kDisabled, kExtra };
// The default kind lets a plain {100} stand for a match shot that counts; only the special ones
// name their kind.
struct ShotSpec {
  uint64_t tenths;
  Kind kind = kMatch;
};

// Scores are held in hundredths, so the limit of 1040 makes "104" an inner ten and "103" not. An
// empty series_shots gives an event without a shot limit.
entity::EventConfig Config(const entity::Accuracy& acc, const std::vector<uint64_t>& series_shots) {
  entity::EventConfig c;
  c.Acc = acc;
  c.TargetType = entity::kTargetRifle;
  c.InnerTenScore = 1040;
  int n = 0;
  for (uint64_t shots : series_shots) c.Serieses.push_back({"s" + std::to_string(++n), shots, "st"});
  return c;
}

Entrant Make(const entity::EventConfig& c, const std::string& name, uint64_t start,
             const std::vector<ShotSpec>& shots) {
  Entrant e;
  // Kept apart from the start number, so one cannot pass for the other.
  e.TNum = start + 100;
  e.StartNum = start;
  e.ShooterName = name;
  for (const auto& spec : shots) {
    ConfirmedShot s;
    s.OScore = spec.tenths * 10;
    // "104" becomes 1040 as reported; it counts 1000 under whole rings and stays 1040 under
    // decimal scoring.
    s.CScore = entity::CountedScore(s.OScore, c.Acc);
    // Judged on the reported score: under whole rings the counted one stops at 1000 and would
    // never reach 1040.
    s.InnerTen = s.OScore >= c.InnerTenScore;
    // Disabled and extra shots stay in match mode, so it is their flags alone that keep them from
    // counting.
    s.Mode = spec.kind == kSighting ? entity::kModeSighting : entity::kModeMatch;
    s.Disabled = spec.kind == kDisabled;
    s.Extra = spec.kind == kExtra;
    e.Shots.push_back(s);
  }
  return e;
}

// One expected line of the ranking; rank 0 stands for a shooter who has not started.
struct Line {
  std::string name;
  uint64_t rank;
  bool tied;
};

// The shooters are a vector and not a map because their position gives the start number, which
// settles the order of tied and waiting shooters.
struct Case {
  const char* why;
  entity::Accuracy acc;
  std::vector<uint64_t> series_shots;
  std::vector<std::pair<std::string, std::vector<ShotSpec>>> shooters;  // start numbers 1, 2, 3 … in order
  std::vector<Line> expected;
};

TEST(Ranking, OrdersByTheTieRules) {
  // Most rows set one rule against another. In "inner tens come before countback" both have 3800
  // and A has the better last series, 2000 to 1800, yet B's one inner ten wins. In the first
  // decimal countback row both have 4010 and A has two inner tens, but B's last series of 1990
  // beats 1900. Where disabled and extra shots must not count, A has 1700 to B's 1800 and would
  // lead if either were added. A fired zero still starts a shooter, so B with {0} is ranked.
  const std::vector<Case> cases = {
      {"the higher total first",
       entity::kAccRing,
       {3},
       {{"A", {{100}, {90}, {90}}}, {"B", {{100}, {100}, {90}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"whole rings: equal totals, more inner tens first",
       entity::kAccRing,
       {3},
       {{"A", {{100}, {100}, {90}}}, {"B", {{105}, {100}, {90}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"whole rings: equal totals and inner tens, the better last series first",
       entity::kAccRing,
       {2, 2},
       {{"A", {{100}, {100}, {90}, {90}}}, {"B", {{90}, {90}, {100}, {100}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"countback goes backwards past an equal last series",
       entity::kAccRing,
       {2, 2, 2},
       {{"A", {{100}, {90}, {90}, {90}, {100}, {100}}}, {"B", {{90}, {90}, {100}, {90}, {100}, {100}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"inner tens come before countback",
       entity::kAccRing,
       {2, 2},
       {{"A", {{90}, {90}, {100}, {100}}}, {"B", {{104}, {100}, {90}, {90}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"shooters the rules cannot part share the rank, and the next rank skips",
       entity::kAccRing,
       {2},
       {{"A", {{100}, {90}}}, {"B", {{90}, {100}}}, {"C", {{90}, {90}}}},
       {{"A", 1, true}, {"B", 1, true}, {"C", 3, false}}},
      {"decimal: inner tens do not count, countback does",
       entity::kAccDecimal,
       {2, 2},
       {{"A", {{106}, {105}, {95}, {95}}}, {"B", {{101}, {101}, {100}, {99}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"decimal: the tenths decide the total",
       entity::kAccDecimal,
       {2},
       {{"A", {{100}, {99}}}, {"B", {{100}, {100}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"decimal: equal totals part on the last series' tenths",
       entity::kAccDecimal,
       {1, 1},
       {{"A", {{104}, {100}}}, {"B", {{100}, {104}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"decimal: still tied shares the rank",
       entity::kAccDecimal,
       {1, 1},
       {{"A", {{104}, {100}}}, {"B", {{104}, {100}}}},
       {{"A", 1, true}, {"B", 1, true}}},
      {"not started comes last in start-number order, sighting shots do not start",
       entity::kAccRing,
       {2},
       {{"A", {}}, {"B", {{50, kSighting}}}, {"C", {{10}}}},
       {{"C", 1, false}, {"A", 0, false}, {"B", 0, false}}},
      {"disabled and extra shots do not count",
       entity::kAccRing,
       {2},
       {{"A", {{100}, {109, kDisabled}, {100, kExtra}, {70}}}, {"B", {{90}, {90}}}},
       {{"B", 1, false}, {"A", 2, false}}},
      {"only disabled or extra match shots: not started",
       entity::kAccRing,
       {2},
       {{"A", {{100, kDisabled}, {100, kExtra}}}, {"B", {{0}}}},
       {{"B", 1, false}, {"A", 0, false}}},
      {"a shooter behind on shots ranks by what is fired",
       entity::kAccRing,
       {2, 2},
       {{"A", {{100}, {100}, {100}}}, {"B", {{100}, {100}, {90}, {90}}}},
       {{"B", 1, false}, {"A", 2, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto config = Config(c.acc, c.series_shots);
    std::vector<Entrant> entrants;
    uint64_t start = 0;
    // The number is raised before use, so the first shooter starts as 1.
    for (const auto& [name, shots] : c.shooters) entrants.push_back(Make(config, name, ++start, shots));
    auto ranking = Rank(config, entrants);
    // Stops the test on a wrong length, as the loop below indexes both lists with the same i.
    ASSERT_EQ(ranking.size(), c.expected.size());
    for (size_t i = 0; i < ranking.size(); ++i) {
      EXPECT_EQ(ranking[i].ShooterName, c.expected[i].name) << "line " << i;
      EXPECT_EQ(ranking[i].Rank, c.expected[i].rank) << "line " << i;
      EXPECT_EQ(ranking[i].Tied, c.expected[i].tied) << "line " << i;
    }
  }
}

// B and C tie on 1900, so both are second in the event and first in relay 2; the next places are 4
// for D in the event and 3 for G in the relay. D is fourth overall but second in relay 1, which
// shows that the relay counts its own shooters only. E has started and is ranked fifth, yet keeps
// relay rank 0 for want of a relay.
TEST(Ranking, RanksEachRelayApartBesideTheWholeEvent) {
  auto config = Config(entity::kAccRing, {2});
  struct Shooter {
    std::string name, relay;
    std::vector<ShotSpec> shots;
    uint64_t rank, relay_rank;
    bool relay_tied;
  };
  // Listed in the expected order of the whole event.
  const std::vector<Shooter> shooters = {
      {"A", "1", {{100}, {100}}, 1, 1, false},
      {"B", "2", {{100}, {90}}, 2, 1, true},
      {"C", "2", {{90}, {100}}, 2, 1, true},
      {"D", "1", {{90}, {90}}, 4, 2, false},
      {"E", "", {{80}, {80}}, 5, 0, false},   // a lane the start list put in no relay
      {"G", "2", {{80}, {70}}, 6, 3, false},  // after a tie the relay's next rank skips too
      {"F", "1", {}, 0, 0, false},            // not started: no rank in its relay either
  };
  // Start numbers in that order, so shooters the rules cannot part keep it; handed over the other way round.
  std::vector<Entrant> entrants;
  // The test in the condition lowers i before the body runs, so i goes from 6 to 0 and the
  // unsigned index is never used after wrapping. With i + 1, F gets start number 7 and A gets 1.
  for (size_t i = shooters.size(); i-- > 0;) {
    entrants.push_back(Make(config, shooters[i].name, i + 1, shooters[i].shots));
    // Make leaves the relay empty, so it is set on the entrant just added.
    entrants.back().Relay = shooters[i].relay;
  }
  auto ranking = Rank(config, entrants);
  ASSERT_EQ(ranking.size(), shooters.size());
  for (size_t i = 0; i < ranking.size(); ++i) {
    SCOPED_TRACE(shooters[i].name);
    EXPECT_EQ(ranking[i].ShooterName, shooters[i].name);
    EXPECT_EQ(ranking[i].Relay, shooters[i].relay);
    EXPECT_EQ(ranking[i].Rank, shooters[i].rank);
    EXPECT_EQ(ranking[i].RelayRank, shooters[i].relay_rank);
    EXPECT_EQ(ranking[i].RelayTied, shooters[i].relay_tied);
  }
}

// Score needs no other entrants, so these counts are checked without a ranking.
TEST(Ranking, CountsShotsFiredAndRemaining) {
  struct Count {
    const char* why;
    std::vector<uint64_t> series_shots;
    std::vector<ShotSpec> shots;
    uint64_t total, inner, fired, remaining;
    const char* status;
  };
  // In the second row only 105 and 90 count: 1000 + 900 makes 1900 with one inner ten, and 2 of 10
  // shots leave 8. In the third, 104 and 95 lose their tenths and give 1900 too. Without series
  // the limit is 0, so nothing remains, but the status stays in competition and does not turn to
  // finished.
  const std::vector<Count> cases = {
      {"nothing fired", {5, 5}, {}, 0, 0, 0, 10, entity::kStatusNotYetStarted},
      {"sighting, disabled and extra shots are not fired shots",
       {5, 5},
       {{100, kSighting}, {105}, {100, kDisabled}, {100, kExtra}, {90}},
       1900,
       1,
       2,
       8,
       entity::kStatusInCompetition},
      {"the course of fire complete", {1, 1}, {{104}, {95}}, 1900, 1, 2, 0, entity::kStatusFinished},
      {"an event without series sets no limit",
       {},
       {{100}, {100}},
       2000,
       0,
       2,
       0,
       entity::kStatusInCompetition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto config = Config(entity::kAccRing, c.series_shots);
    auto s = Score(config, Make(config, "A", 1, c.shots));
    EXPECT_EQ(s.Total, c.total);
    EXPECT_EQ(s.InnerTen, c.inner);
    EXPECT_EQ(s.ShotsFired, c.fired);
    EXPECT_EQ(s.ShotsRemaining, c.remaining);
    EXPECT_EQ(s.Status, c.status);
    // Each series of the event has its score even before a shot is fired in it: {5, 5} with no
    // shots still gives two.
    EXPECT_EQ(s.Series.size(), c.series_shots.size());
  }
}

}  // namespace
}  // namespace volara::results::ranking
