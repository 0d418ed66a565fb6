/*
 * Checks the text functions and both report pages with made-up events and shots. MakeEvent and
 * MakeShots build the input, Scores derives matching sub-totals and a total, and the tests then
 * search the resulting HTML for exact pieces of markup. Several tests also compare the whole page
 * byte by byte with a golden file, so any change to the markup shows up there. Times, ids and
 * pseudo-random values are fixed, which keeps the pages identical from run to run.
 */
#include "common/report/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace volara::report {
namespace {

using entity::ConfirmedShot;
using entity::Event;
using entity::SeriesScore;
using entity::TargetInfo;
using entity::TotalScore;

// Golden files live beside this test; VOLARA_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
void ExpectGolden(const std::string& name, const std::string& got) {
  // VOLARA_SOURCE_DIR has to come from the build; the files are read from the source tree, not
  // from the directory the test runs in.
  auto path = std::filesystem::path(VOLARA_SOURCE_DIR) / "common/report/testdata" / name;
  if (const char* u = std::getenv("VOLARA_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    // The temporary stream is closed at the end of the statement, so the read below already sees
    // the new content. After an update the comparison therefore runs against what was just
    // written.
    std::ofstream(path, std::ios::binary) << got;
  }
  // Binary mode on both sides keeps line ends untranslated, so the comparison covers the exact
  // bytes on every platform.
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  // Compared inside EXPECT_TRUE, so a failure reports the path and not two complete pages.
  EXPECT_TRUE(want.str() == got) << "report differs from " << path;
}

// Counts matches that do not overlap. `needle` must not be empty: the position would not advance
// and the loop would not end.
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + needle.size()))
    ++n;
  return n;
}

// Counts seconds from 01:00:00.250 UTC and shows them nine hours ahead: At(37) prints as
// 10:00:37.25+09:00. The quarter second makes the fraction visible in the output.
entity::Time At(int seconds) {
  using namespace std::chrono;
  return entity::Time(sys_days{2024y / 5 / 1} + hours{1} + std::chrono::seconds{seconds} + milliseconds{250},
                      9 * 3600);
}

// Short form of a shot for the tests. Scores are hundredths of a ring (1040 is 10.4) and positions
// hundredths of a millimetre; the mode is "S" for sighting or "R" for match.
struct ShotSpec {
  const char* mode;
  uint64_t o_score;
  int64_t x, y;
  std::string flags = "";  // letters: X inner ten, M manual, I illegal, D disabled, E extra, N no coordinate
};

// Shots numbered as the scoring engine numbers them.
std::vector<ConfirmedShot> MakeShots(const std::vector<ShotSpec>& specs, const std::string& acc,
                                     const std::string& type) {
  std::vector<ConfirmedShot> out;
  // Each mode has two counters: the num pair goes up for counted shots only, the count pair for
  // every shot of the mode.
  uint64_t m_num = 0, s_num = 0, m_count = 0, s_count = 0;
  int t = 0;
  for (const auto& sp : specs) {
    ConfirmedShot s;
    s.TNum = 7;
    // Pads the number to 22 digits, so every id has 26 characters. t still holds the previous
    // shot's time here and grows by 37 with each shot, which makes the ids unique.
    s.SId = "01HX" + std::string(22 - std::to_string(t).size(), '0') + std::to_string(t);
    s.Mode = sp.mode;
    s.TargetType = type;
    s.OScore = sp.o_score;
    s.CScore = entity::CountedScore(sp.o_score, acc);
    s.X = sp.x;
    s.Y = sp.y;
    // Shots come 37 seconds apart, the first at 37; the statistics test relies on this for its
    // mean interval.
    s.Timestamp = At(t += 37);
    auto has = [&](char c) { return sp.flags.find(c) != std::string::npos; };
    // The marks come from the flags alone; a score of 1040 or more does not set the inner ten by
    // itself.
    s.InnerTen = has('X');
    s.Manual = has('M');
    s.Illegal = has('I');
    s.Disabled = has('D');
    s.Extra = has('E');
    s.NoCoordinate = has('N');
    bool match = s.Mode == entity::kModeMatch;
    if (match)
      s.MShotCount = ++m_count;
    else
      s.SShotCount = ++s_count;
    // Has to come after the flags are set, since they decide whether a shot counts. The
    // conditional picks the number field by mode; a shot that does not count keeps 0, and the
    // report uses that to hold back its series count.
    if (s.Counted()) (match ? s.MShotNum : s.SShotNum) = match ? ++m_num : ++s_num;
    out.push_back(s);
  }
  return out;
}

// Series get the ids "1", "2" and so on in the order of their lengths. An empty list makes an
// event without series, for which the report prints no sub-totals.
Event MakeEvent(const std::string& type, const std::string& acc, std::vector<uint64_t> series_shots) {
  Event e;
  e.ECd = "AR60";
  e.EventName = "10m Air Rifle";
  e.Config.TargetType = type;
  e.Config.Acc = acc;
  e.Config.InnerTenScore = 1040;
  for (size_t i = 0; i < series_shots.size(); ++i)
    e.Config.Serieses.push_back({std::to_string(i + 1), series_shots[i], "match"});
  return e;
}

// Sub-totals and the total as the scoring engine adds them up.
std::pair<std::vector<SeriesScore>, TotalScore> Scores(const Event& e,
                                                       const std::vector<ConfirmedShot>& shots) {
  std::vector<SeriesScore> series;
  // One entry per configured series, in the same order, because the report looks up a sub-total by
  // position. Series that are not reached stay at 0.
  for (const auto& s : e.Config.Serieses) series.push_back({s.Id, 0, 0, entity::kStatusNotYetStarted});
  TotalScore total{0, 0, entity::kStatusInCompetition};
  size_t idx = 0;
  uint64_t in_series = 0;
  for (const auto& s : shots) {
    if (s.Mode != entity::kModeMatch || !s.Counted()) continue;
    // Counted shots after the last series still go into the total below, but into no sub-total.
    if (idx < series.size()) {
      series[idx].CScore += s.CScore;
      series[idx].InnerTen += s.InnerTen;
      // The shot is added before the series is tested for completeness, so the last shot of a
      // series belongs to it and the next one starts a new series.
      if (++in_series == e.Config.Serieses[idx].Shots) {
        series[idx].Status = entity::kStatusFinished;
        ++idx;
        in_series = 0;
      }
    }
    total.CScore += s.CScore;
    total.InnerTen += s.InnerTen;
  }
  return {series, total};
}

TargetInfo Lane(const std::string& name = "Lane A") {
  TargetInfo info;
  info.TNum = 7;
  info.LName = name;
  info.StartNum = 1042;
  info.ShooterName = "Aiko Tanaka";
  info.ShooterNation = "JPN";
  return info;
}

// Labels of every group table, in order, read back from the HTML.
std::vector<std::vector<std::string>> GroupLabels(const std::string& html) {
  std::vector<std::vector<std::string>> groups;
  // Both patterns repeat the markup of the group table's label row and must change with it. The
  // header of the late-shot list begins with the same cell and would be read as a further group
  // labelled "Score", so this helper suits reports without late shots.
  std::regex row(R"(<tr><th style="width: 50px">#</th>(.*?)</tr>)");
  std::regex cell(R"(<th style="width: 45px">(.*?)</th>)");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
    std::vector<std::string> labels;
    // Copied into a named string because the inner iterator keeps pointing into it; a temporary
    // would be gone after the loop header.
    std::string cells = (*it)[1];
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c)
      labels.push_back((*c)[1]);
    groups.push_back(labels);
  }
  return groups;
}

// 1045 and 1055 look alike but differ as 32-bit values: the first lies just below 10.45 and prints
// 10.4, the second just above 10.55 and prints 10.6. An empty accuracy counts as decimal.
TEST(ReportText, ScoreLabelMarksAndEscaping) {
  struct Case {
    uint64_t score;
    const char* acc;
    const char* want;
  } cases[] = {{1040, "RING", "10"},       {1099, "RING", "10"},      {0, "RING", "0"},
               {1040, "DECIMAL", "10.4"},  {1045, "DECIMAL", "10.4"}, {1055, "DECIMAL", "10.6"},
               {1025, "DECIMAL", "10.2"},  {1090, "", "10.9"},        {0, "DECIMAL", "0.0"},
               {98500, "DECIMAL", "985.0"}};
  for (const auto& c : cases) EXPECT_EQ(ScoreText(c.score, c.acc), c.want) << c.score << " " << c.acc;

  ConfirmedShot s;
  s.Mode = "R";
  s.MShotNum = 12;
  EXPECT_EQ(ShotLabel(s), "12");
  // The match number 12 is still set, so "SS3" shows that the mode selects which of the two
  // numbers is printed.
  s.Mode = "S";
  s.SShotNum = 3;
  EXPECT_EQ(ShotLabel(s), "SS3");
  s.Mode = "?";
  EXPECT_EQ(ShotLabel(s), "");
  // Back to match with a valid number, so the dashes can only come from the extra flag.
  s.Mode = "R";
  s.Extra = true;
  EXPECT_EQ(ShotLabel(s), "---");
  s.InnerTen = s.Manual = s.Illegal = s.Disabled = true;
  EXPECT_EQ(ShotMarks(s), "XMIDE");
  EXPECT_EQ(ShotMarks(ConfirmedShot{}), "");
  EXPECT_EQ(EscapeHtml(R"(<a href="x">&</a>)"), "&lt;a href=&#34;x&#34;&gt;&amp;&lt;/a&gt;");
}

// The last series ends exactly with the last shot, so its sub-total is written inside the loop and
// the step after the loop must not write it a second time.
TEST(ScoreReport, TwentyFiveMatchShotsInSeriesOfTenTenFive) {
  auto event = MakeEvent("BP", "DECIMAL", {10, 10, 5});
  std::vector<ShotSpec> specs;
  for (int i = 0; i < 25; ++i)
    specs.push_back({"R", static_cast<uint64_t>(850 + (i * 37) % 200), (i % 5 - 2) * 900, (i % 7 - 3) * 700,
                     (i % 9 == 0) ? "X" : ""});
  auto shots = MakeShots(specs, "DECIMAL", "BP");
  auto [series, total] = Scores(event, shots);
  auto html = GenerateScoreReportHtml(Lane(), event, shots, series, total);

  auto groups = GroupLabels(html);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 10u);
  EXPECT_EQ(groups[1].size(), 10u);
  EXPECT_EQ(groups[2].size(), 5u);
  EXPECT_EQ(groups[2].back(), "25");
  EXPECT_EQ(Count(html, "<div>Match:</div>"), 1u);
  EXPECT_EQ(Count(html, "Sub Total:"), 3u);
  // Each group table is followed by its own sub-total, and the total comes last.
  EXPECT_LT(html.rfind("Sub Total:"), html.find("font-size: 15px;\">Total:"));
  ExpectGolden("score_25_match.html", html);
}

// Sighting shots split by the limit of ten alone: they advance no series, although the event has
// two of them and the list of scores is empty.
TEST(ScoreReport, TwelveSightingShotsMakeTwoGroupsWithoutSubTotal) {
  auto event = MakeEvent("Rifle_10m", "RING", {10, 10});
  std::vector<ShotSpec> specs;
  for (int i = 0; i < 12; ++i)
    specs.push_back({"S", static_cast<uint64_t>(900 + i * 9), i * 40 - 200, 150 - i * 30});
  auto shots = MakeShots(specs, "RING", "Rifle_10m");
  auto html = GenerateScoreReportHtml(Lane(), event, shots, {}, TotalScore{0, 0, "NotYetStarted"});
  auto groups = GroupLabels(html);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 10u);
  EXPECT_EQ(groups[1], (std::vector<std::string>{"SS11", "SS12"}));
  EXPECT_EQ(Count(html, "<div>Sighting:</div>"), 1u);
  EXPECT_EQ(Count(html, "Sub Total:"), 0u);
  ExpectGolden("score_12_sighting.html", html);
}

// The fifth of eleven shots is disabled, so the first ten hold nine counted ones. The table closes
// because it is full, and the eleventh shot, labelled 10, completes the series in a second table.
// Hence two tables but a single sub-total.
TEST(ScoreReport, DisabledMatchShotIsNotDrawnAndSplitsTheSeriesGroup) {
  auto event = MakeEvent("BR", "DECIMAL", {10, 10});
  std::vector<ShotSpec> specs;
  for (int i = 0; i < 11; ++i)
    specs.push_back({"R", 1000 + static_cast<uint64_t>(i), 300 * i - 1500, 200, i == 4 ? "D" : ""});
  auto shots = MakeShots(specs, "DECIMAL", "BR");
  auto [series, total] = Scores(event, shots);
  auto html = GenerateScoreReportHtml(Lane(), event, shots, series, total);

  auto groups = GroupLabels(html);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 10u);
  EXPECT_EQ(groups[0][4], "---");
  EXPECT_EQ(groups[1], (std::vector<std::string>{"10"}));
  EXPECT_EQ(Count(html, "Sub Total:"), 1u);
  EXPECT_NE(html.find("<td style=\"text-align: right\">D</td>"), std::string::npos);
  // Ten drawn shots in all (9 + 1), none at the disabled shot's place, beam-rifle radius.
  EXPECT_EQ(Count(html, "<g><circle"), 10u);
  // The disabled shot has x = 300 * 4 - 1500 = -300, a position no other shot shares.
  EXPECT_EQ(Count(html, "cx=\"-300\""), 0u);
  // The black outline tells shots from the circles of the face itself, which are outlined in grey
  // or white.
  EXPECT_EQ(Count(html, "r=\"480\" fill=\"white\" stroke=\"black\""), 10u);
  ExpectGolden("score_disabled_shot.html", html);
}

TEST(ScoreReport, LateShotsAreMarkedAndListedAndStatisticsComeOnlyWhenAsked) {
  auto event = MakeEvent("Rifle_10m", "DECIMAL", {2, 2});
  // Match shots at (0,0), (600,0), (600,800), (0,800): MPI (3, 4) mm, spread 10 mm, mean radius 5 mm.
  auto shots = MakeShots(
      {{"S", 1000, 50, 50}, {"R", 1000, 0, 0}, {"R", 900, 600, 0}, {"R", 1050, 600, 800}, {"R", 980, 0, 800}},
      "DECIMAL", "Rifle_10m");
  auto [series, total] = Scores(event, shots);
  // With default options no trace of either extra block may appear, not even in the legend.
  const auto plain = GenerateScoreReportHtml(Lane("A"), event, shots, series, total);
  EXPECT_EQ(plain.find("Statistics"), std::string::npos);
  EXPECT_EQ(plain.find("after the match time"), std::string::npos);
  EXPECT_EQ(plain.find("[L]"), std::string::npos);

  const auto html = GenerateScoreReportHtml(Lane("A"), event, shots, series, total,
                                            {.Statistics = true, .LateShots = {shots.back().SId}});
  // The late shot is the fourth match shot, with a score of 980. The label comes from the match
  // number, so the sighting shot before it does not count.
  EXPECT_NE(html.find("<td style=\"text-align: right\">4</td><td style=\"text-align: right\">9.8</td><td>"),
            std::string::npos);
  EXPECT_NE(html.find(">L</td>"), std::string::npos);  // the remark of the late shot
  EXPECT_NE(html.find("[E]Extra Shot  [L]Late Shot</div>"), std::string::npos);
  // Series 1 holds the shots at (0,0) and (600,0), so its mean x is 3.0 mm. For the match the
  // scores average 982.5 hundredths, printed as 9.82. The count of 4 shows that the sighting shot
  // is left out.
  for (const char* row :
       {"<tr><td>Series 1</td><td style=\"text-align: right\">2</td><td style=\"text-align: right\">3.0</td>",
        "<tr><td>Match</td><td style=\"text-align: right\">4</td><td style=\"text-align: right\">3.0</td>"
        "<td style=\"text-align: right\">4.0</td><td style=\"text-align: right\">10.0</td>"
        "<td style=\"text-align: right\">5.0</td><td style=\"text-align: right\">9.82</td>"
        "<td style=\"text-align: right\">37</td></tr>"})
    EXPECT_NE(html.find(row), std::string::npos) << row;
  // The statistics and the late list sit between the total and the legend.
  EXPECT_LT(html.find("Total:"), html.find("Statistics"));
  EXPECT_LT(html.find("Statistics"), html.find("[X]Inner Ten"));
}

// A single shot keeps every number easy to follow. The total passed in does not fit that shot on
// purpose of the check: the report must print it as given.
TEST(ScoreReport, ViewBoxTotalLineAndHeader) {
  auto event = MakeEvent("BP", "RING", {});
  auto shots = MakeShots({{"R", 1040, 100, -200}}, "RING", "BP");
  auto html = GenerateScoreReportHtml(Lane(""), event, shots, {}, TotalScore{98500, 12, "Finished"});
  EXPECT_NE(html.find("viewBox=\"-350 -450 700 900\" width=\"150\" height=\"80\""), std::string::npos);
  EXPECT_NE(html.find("<circle cx=\"100\" cy=\"200\" r=\"225\""), std::string::npos);
  EXPECT_NE(html.find("<text x=\"100\" y=\"300\" fill=\"black\">1</text>"), std::string::npos);
  // "985" is padded to six characters, so with the space after the colon there are four spaces
  // before it.
  EXPECT_NE(html.find(">Total:    985 (12x)</div>"), std::string::npos);
  EXPECT_EQ(Count(html, "Sub Total:"), 0u);  // no series, no sub-totals
  // An empty lane name leaves out the bracketed span, so the cell ends directly after the lane
  // number.
  EXPECT_NE(html.find("<span style=\"font-size: 30px;\">7</span></td>"), std::string::npos);
  // The face comes without its comments, line breaks or indentation; the pistol's 1 sits on its axes.
  EXPECT_EQ(html.find("<!--"), std::string::npos);
  EXPECT_EQ(html.find("  <"), std::string::npos);
  // Ring 1 has radius 7775 and the rings are 800 apart, so its number sits at 7775 - 400 = 7375.
  // Half the font size, 200, is added to y: -7375 becomes -7175 and 7375 becomes 7575.
  for (const char* at :
       {R"(x="-7375" y="200">1<)", R"(x="7375" y="200">1<)", R"(x="0" y="-7175">1<)", R"(x="0" y="7575">1<)"})
    EXPECT_NE(html.find(at), std::string::npos) << at;

  // The lane name contains all four characters that EscapeHtml replaces, and no plain one of them
  // may reach the page.
  auto named = GenerateScoreReportHtml(Lane("<B&\"1\">"), event, shots, {}, {});
  EXPECT_NE(named.find("<span style=\"font-size: 20px;\">(&lt;B&amp;&#34;1&#34;&gt;)</span>"),
            std::string::npos);
}

// Both series are completed, so there are two tables, but the list of scores has one entry: the
// second sub-total is skipped without an error. The tables remain although the type has no face to
// draw.
TEST(ScoreReport, UnknownFaceDrawsNothingAndMissingSeriesScoreIsLeftOut) {
  auto event = MakeEvent("XX", "DECIMAL", {2, 2});
  auto shots =
      MakeShots({{"R", 1000, 0, 0}, {"R", 990, 10, 10}, {"R", 980, 0, 0}, {"R", 970, 0, 0}}, "DECIMAL", "XX");
  std::vector<SeriesScore> only_first = {{"1", 1990, 0, "Finished"}};
  auto html = GenerateScoreReportHtml(Lane(), event, shots, only_first, {});
  EXPECT_EQ(html.find("<svg"), std::string::npos);
  EXPECT_EQ(GroupLabels(html).size(), 2u);
  EXPECT_EQ(Count(html, "Sub Total:"), 1u);
  EXPECT_NE(html.find("Sub Total:   19.9 ( 0x)"), std::string::npos);
}

// A whole 60-shot match as a lane prints it: sighting, then six series of ten with an extra shot, a
// disabled one, a manual insert without position and an illegal shot along the way.
std::vector<ShotSpec> SixtyShotMatch() {
  std::vector<ShotSpec> specs;
  for (int i = 0; i < 8; ++i)
    specs.push_back({"S", static_cast<uint64_t>(960 + i * 11), i * 35 - 120, 80 - i * 25});
  // A fixed start value and unsigned arithmetic, which wraps around by definition, give the same
  // shots on every platform; the golden files depend on that. Changing a constant here changes two
  // of them.
  uint64_t seed = 12345;
  // 62 match shots leave 60 counted ones, because the extra and the disabled shot take no number.
  // The manual shot without a position and the illegal one do count.
  for (int i = 0; i < 62; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Positions run from -300 to 299 and scores from 950 to 1089, so some shots reach the 1040
    // that earns the "X" below.
    int64_t x = static_cast<int64_t>((seed >> 33) % 600) - 300;
    int64_t y = static_cast<int64_t>((seed >> 17) % 600) - 300;
    uint64_t score = 950 + (seed >> 45) % 140;
    std::string flags = score >= 1040 ? "X" : "";
    if (i == 12) flags += "E";
    if (i == 27) flags += "D";
    if (i == 33) flags += "MN";
    if (i == 48) flags += "I";
    specs.push_back({"R", score, x, y, flags});
  }
  return specs;
}

TEST(ScoreReport, WholeSixtyShotMatch) {
  auto event = MakeEvent("Rifle_10m", "DECIMAL", {10, 10, 10, 10, 10, 10});
  auto shots = MakeShots(SixtyShotMatch(), "DECIMAL", "Rifle_10m");
  auto [series, total] = Scores(event, shots);
  // Checks the input before the report: with any other number of counted shots, the six sub-totals
  // expected below would mean little.
  ASSERT_EQ(std::count_if(shots.begin(), shots.end(), [](auto& s) { return s.MShotNum != 0; }), 60);
  auto html = GenerateScoreReportHtml(Lane(), event, shots, series, total);
  EXPECT_EQ(Count(html, "Sub Total:"), 6u);
  EXPECT_EQ(Count(html, "<div>Sighting:</div>"), 1u);
  EXPECT_EQ(Count(html, "<div>Match:</div>"), 1u);
  ExpectGolden("score_60_match.html", html);
}

TEST(ShotLogReport, OneRowPerShot) {
  auto event = MakeEvent("Rifle_10m", "DECIMAL", {10, 10, 10, 10, 10, 10});
  auto shots = MakeShots(SixtyShotMatch(), "DECIMAL", "Rifle_10m");
  // Changes the type of three shots but not of the event, so the names found below must come from
  // the shots. The type "odd" covers the case of an empty cell.
  shots[1].TargetType = "BP";
  shots[2].TargetType = "BR";
  shots[3].TargetType = "odd";
  auto html = GenerateShotLogReportHtml(Lane(), event, shots);
  EXPECT_EQ(Count(html, "<tr><td class=\"log-table\">"), shots.size());
  EXPECT_EQ(Count(html, "<td class=\"log-table\" style=\"text-align: right\">---</td>"),
            3u);  // E, D, no position
  EXPECT_NE(html.find(">Pistol(10m)<"), std::string::npos);
  EXPECT_NE(html.find(">Rifle(BR)<"), std::string::npos);
  // This is the first shot, 37 seconds after the start time, printed with its own offset and
  // fraction.
  EXPECT_NE(html.find("<td class=\"log-table\">2024-05-01T10:00:37.25+09:00</td>"), std::string::npos);
  // The log shares its header and legend with the score report, but must contain neither a total
  // nor a signature field.
  EXPECT_EQ(html.find("Total:"), std::string::npos);
  EXPECT_EQ(html.find("Signature"), std::string::npos);
  ExpectGolden("shot_log_60_match.html", html);
}

}  // namespace
}  // namespace volara::report
