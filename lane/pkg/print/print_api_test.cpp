/*
 * Checks the report writer against the real file system inside a sandboxed temporary folder. One
 * test reads a written report back, the other blocks the folder and expects a path without a file.
 */
#include "lane/pkg/print/print_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/sandbox.h"

namespace volara::lane::print {
namespace {

using ScoreReportTest = testing::SandboxedTest;

TEST_F(ScoreReportTest, WritesTheReportToAFreshTemporaryHtmlFile) {
  entity::TargetInfo info;
  info.TNum = 4;
  info.LName = "A-4";
  info.ShooterName = "Ito Aki";
  entity::Event event;
  event.ECd = "AP60";
  event.EventName = "Air Pistol 60";
  entity::ConfirmedShot shot;
  shot.CScore = 1000;
  shot.Mode = "R";
  shot.MShotNum = 1;
  entity::TotalScore total;
  total.CScore = 1000;

  PrintApi api;
  // Both calls get the same input, so differing paths show that the name does not depend on the
  // report's content.
  const std::filesystem::path first = api.OutputHtmlScoreReport(info, event, {shot}, {}, total);
  const std::filesystem::path second = api.OutputHtmlScoreReport(info, event, {shot}, {}, total);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), tmp_ / "Volara Lane");
  EXPECT_EQ(first.extension(), ".html");
  std::ifstream in(first, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string html = ss.str();
  EXPECT_NE(html.find("Ito Aki"), std::string::npos);
  EXPECT_NE(html.find("A-4"), std::string::npos);
  // Has to stop the test here, because back() on an empty string is undefined.
  ASSERT_FALSE(html.empty());
  // The newline is the last thing streamed, so finding it shows the report was written to its end.
  EXPECT_EQ(html.back(), '\n');
}

TEST_F(ScoreReportTest, AFailedWriteStillAnswersThePath) {
  // The temporary folder's name is taken by a file, so nothing can be written below it.
  std::ofstream(tmp_ / "Volara Lane") << "in the way";
  PrintApi api;
  const std::string path = api.OutputHtmlScoreReport({}, {}, {}, {}, {});
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace volara::lane::print
