/*
 * Checks the qualification ranking on made-up lanes: order, countback, an unstarted shooter, and
 * lanes or event codes that must not match.
 */
#include "control/pkg/finals/qualification.h"

#include <gtest/gtest.h>

namespace volara::control::finals {
namespace {

// Builds a lane with two series of two shots. The event code goes into both the target information
// and the event, but RankQualification filters by the event's. Start numbers are 100 plus the
// lane, so lane 3 has 103.
QualifyingLane Lane(uint64_t t, const std::string& e_cd, const std::vector<uint64_t>& scores) {
  QualifyingLane lane;
  lane.Info.TNum = t;
  lane.Info.ECd = e_cd;
  lane.Info.StartNum = 100 + t;
  lane.Info.ShooterName = "選手" + std::to_string(t);
  lane.Event.ECd = e_cd;
  lane.Event.Config.Acc = entity::kAccDecimal;
  lane.Event.Config.Serieses = {{"1", 2, "1"}, {"2", 2, "1"}};
  for (size_t i = 0; i < scores.size(); ++i) {
    entity::ConfirmedShot s;
    s.TNum = t;
    s.SId = std::to_string(t) + "-" + std::to_string(i);
    s.OScore = s.CScore = scores[i];
    s.Mode = entity::kModeMatch;
    lane.Shots.push_back(s);
  }
  return lane;
}

TEST(QualificationTest, RanksTheLanesOfTheEventByTheResultsRules) {
  const std::vector<QualifyingLane> lanes = {
      Lane(1, "AR60", {1000, 1000, 1000, 1000}),  // 40.0, last series 20.0
      Lane(2, "AR60", {1050, 1050, 950, 950}),    // 40.0, last series 19.0: countback puts it behind 1
      Lane(3, "AR60", {1090, 1090, 1090, 1090}), Lane(4, "AR60", {}),  // not started: last, unranked
      Lane(5, "P60", {1090, 1090, 1090, 1090}),                        // another event
  };
  const auto ranking = RankQualification("AR60", lanes);
  std::vector<std::pair<uint64_t, uint64_t>> got;  // lane, rank
  for (const auto& r : ranking) got.push_back({r.TNum, r.Rank});
  // Lane 3 leads with 4 x 1090 = 4360. Lanes 1 and 2 both have 4000, and the last series, 2000
  // against 1900, puts lane 1 ahead. Lane 4 keeps rank 0, and lane 5 is absent.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, uint64_t>>{{3, 1}, {1, 2}, {2, 3}, {4, 0}}));
  EXPECT_EQ(ranking[0].Total, 4360u);
  EXPECT_EQ(ranking[0].StartNum, 103u);
  EXPECT_EQ(ranking[0].ShooterName, "選手3");
  EXPECT_EQ(ranking[0].Acc, entity::kAccDecimal);

  // Neither an empty code nor one that no lane shoots is an error; both give an empty ranking.
  EXPECT_TRUE(RankQualification("", lanes).empty());
  EXPECT_TRUE(RankQualification("BR40", lanes).empty());
}

}  // namespace
}  // namespace volara::control::finals
