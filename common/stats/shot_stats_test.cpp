/*
 * Checks the shot figures against the shared table and the splitting into series against a
 * hand-made list. Cases loads the JSON table, ComputeShotStats runs on each entry, and ExpectGroup
 * compares the result key by key through the map that Figures builds. The second test needs no
 * table and counts the shots in each group.
 */
#include "common/stats/shot_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/sandbox.h"

namespace volara::stats {
namespace {

// The table of cases is shared with the page's TypeScript twin, so both compute the same figures.
entity::Json Cases() {
  // VOLARA_SOURCE_DIR has to come from the build, so the table is found whatever the working
  // directory is.
  const auto path = std::filesystem::path(VOLARA_SOURCE_DIR) / "common/stats/testdata/shot_stats_cases.json";
  return entity::Json::parse(testing::ReadFile(path));
}

// The figures under the table's keys (the TypeScript twin's names).
std::map<std::string, double> Figures(const GroupStats& g) {
  // Counts become doubles so that one map and one tolerance serve every figure. A figure added to
  // GroupStats needs a key here and in each group of the table, or ExpectGroup stops at the size
  // check.
  return {{"shots", static_cast<double>(g.Shots)},
          {"placedShots", static_cast<double>(g.PlacedShots)},
          {"mpiX", g.MpiX},
          {"mpiY", g.MpiY},
          {"extremeSpread", g.ExtremeSpread},
          {"meanRadius", g.MeanRadius},
          {"averageScore", g.AverageScore},
          {"intervals", static_cast<double>(g.Intervals)},
          {"meanInterval", g.MeanInterval},
          {"lastInterval", g.LastInterval}};
}

void ExpectGroup(const entity::Json& want, const GroupStats& got, double tolerance, const std::string& what) {
  const auto figures = Figures(got);
  // Equal sizes plus every wanted key being found mean that both sides have the same keys. A
  // failed ASSERT leaves only this helper, so the caller goes on with the next group.
  ASSERT_EQ(want.size(), figures.size()) << what;
  for (const auto& [key, value] : want.items()) {
    ASSERT_TRUE(figures.contains(key)) << what << ": no figure " << key;
    EXPECT_NEAR(figures.at(key), value.get<double>(), tolerance) << what << ": " << key;
  }
}

TEST(ShotStats, SharedTableOfCases) {
  const auto doc = Cases();
  const double tolerance = doc["tolerance"].get<double>();
  // Without a lower bound, an emptied table would let the loop below pass without checking
  // anything.
  ASSERT_GE(doc["cases"].size(), 5u);
  for (const auto& c : doc["cases"]) {
    const std::string name = c["name"].get<std::string>();
    const auto shots = entity::FromJson<std::vector<entity::ConfirmedShot>>(c["shots"]);
    entity::EventConfig config;
    config.Serieses = entity::FromJson<std::vector<entity::Series>>(c["serieses"]);
    const auto stats = ComputeShotStats(shots, config);
    ExpectGroup(c["match"], stats.Match, tolerance, name + " (match)");
    ExpectGroup(c["series"], stats.Series, tolerance, name + " (series)");
    EXPECT_EQ(stats.SeriesId, c["seriesId"].get<std::string>()) << name;
  }
}

TEST(ShotStats, SeriesGroupsFollowTheEventThenTens) {
  std::vector<entity::ConfirmedShot> shots(25);
  for (auto& s : shots) s.Mode = entity::kModeMatch;
  // The 24 shots left fill 5 + 5 from the event, then 10 and 4 in groups without an id.
  shots[3].Disabled = true;  // not counted: 24 counted shots
  entity::EventConfig config;
  config.Serieses = {{"a", 5, "m"}, {"b", 5, "m"}};
  const auto groups = SeriesGroups(shots, config);
  std::vector<std::pair<std::string, size_t>> sizes;
  for (const auto& [id, group] : groups) sizes.emplace_back(id, group.size());
  EXPECT_EQ(sizes, (std::vector<std::pair<std::string, size_t>>{{"a", 5}, {"b", 5}, {"", 10}, {"", 4}}));
  // Starts as a non-empty text so that the check for "" shows the call really overwrote it.
  std::string id = "x";
  EXPECT_EQ(CurrentSeriesShots(shots, config, &id).size(), 4u);
  EXPECT_EQ(id, "");
  EXPECT_TRUE(CurrentSeriesShots({}, config, &id).empty());
}

}  // namespace
}  // namespace volara::stats
