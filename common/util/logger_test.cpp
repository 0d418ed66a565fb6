/*
 * Drives the logger through its macros and reads back the files it wrote in a sandboxed data
 * folder. The tests cover the shape of the JSON lines, rotation without loss, and a data folder
 * that cannot be used. Logger state is process-wide, so the fixture resets it after each test.
 */
#include "common/util/logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "common/entity/time.h"
#include "common/testing/sandbox.h"
#include "common/util/paths.h"

namespace volara::util {
namespace {

constexpr const char* kApp = "Volara Log Test";

class LoggerTest : public testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    SetConsoleLogging(false);
  }
  void TearDown() override {
    // Closes the log file and forgets its folder before the sandbox is torn down.
    ResetLoggerForTest();
    SetConsoleLogging(true);
    SandboxedTest::TearDown();
  }

  // parse throws on a broken line, so a record cut in two fails the test.
  std::vector<nlohmann::json> ReadLines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

TEST_F(LoggerTest, JsonLinesWithLevelTimeFieldsAndError) {
  InitLogger(kApp, Level::kDebug);
  // Trace is below the debug minimum, which is why only two lines are expected.
  VLOG_TRACE("Not written.", {"Topic", "t"});
  VLOG_INFO("Mqtt message is published.", {"Topic", "volara/v2/lane/monitor/3/latest-shot"}, {"QoS", 1});
  VLOG_ERROR_E("MQTT Connection error.", "refused", {"Port", 1883});
  auto lines = ReadLines(GetSystemDataDirFullPath(kApp, {"AppLog", "applog.log"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["message"], "Mqtt message is published.");
  EXPECT_EQ(lines[0]["QoS"], 1);
  EXPECT_TRUE(entity::Time::Parse(lines[0]["time"].get<std::string>()).has_value());
  EXPECT_EQ(lines[1]["level"], "error");
  EXPECT_EQ(lines[1]["error"], "refused");
  // Without an error text the key is left out altogether, not written empty.
  EXPECT_FALSE(lines[0].contains("error"));
}

TEST_F(LoggerTest, RotatesPastTheLimitAndKeepsEveryLine) {
  InitLogger(kApp, Level::kDebug);
  // Each line below takes more than 110 bytes, so 60 of them exceed 6600 and need at least four
  // files of 2000, three of them rotated.
  SetLogRotationBytes(2000);
  constexpr int kLines = 60;
  for (int i = 0; i < kLines; ++i)
    VLOG_INFO("Rotation test line.", {"Seq", i}, {"Detail", std::string(40, 'x')});

  auto dir = GetSystemDataDirFullPath(kApp, {"AppLog"});
  // The optional "-1" style suffix appears when two rotations fall within the same millisecond.
  std::regex rotated(R"(applog-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}(-\d+)?\.log)");
  std::vector<int> seqs;
  int rotated_files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != "applog.log") {
      EXPECT_TRUE(std::regex_match(name, rotated)) << name;
      ++rotated_files;
    }
    EXPECT_LE(entry.file_size(), 2000u) << name;
    for (const auto& line : ReadLines(entry.path())) seqs.push_back(line["Seq"].get<int>());
  }
  EXPECT_GE(rotated_files, 2);
  EXPECT_TRUE(std::filesystem::exists(dir / "applog.log"));
  // Directory order is unspecified, so the numbers are sorted first; the count and the comparison
  // then show that no line was lost or written twice.
  std::sort(seqs.begin(), seqs.end());
  ASSERT_EQ(seqs.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(seqs[static_cast<size_t>(i)], i);
}

TEST_F(LoggerTest, UnusableDataFolderLosesOnlyTheFile) {
  // A plain file stands where the data folder should be, so no folder can be created beneath it.
  auto blocker = root_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  setenv("PROGRAMDATA", blocker.c_str(), 1);
  InitLogger(kApp, Level::kInfo);
  VLOG_WARN("Still fine.", {"Detail", "no file"});
  // The minimum level must take effect even though no file could be opened.
  EXPECT_FALSE(LogEnabled(Level::kDebug));
  EXPECT_TRUE(LogEnabled(Level::kWarn));
}

}  // namespace
}  // namespace volara::util
