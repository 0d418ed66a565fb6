/*
 * Runs the settings store against a real config.toml in a sandboxed data folder, and checks both
 * the file text and the values read back. Each test starts from the fixture's set-up, which
 * prepares the folder and works out the file's path. The last test needs no file and pins the JSON
 * names of the records.
 */
#include "control/pkg/config/config_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/sandbox.h"
#include "common/util/paths.h"

namespace volara::control::config {
namespace {

// Compared byte for byte, so table order counts: DataLink comes before Print although
// ControlConfig lists Print first.
constexpr const char* kDefaultFile =
    "[DataLink]\n"
    "EnabledSiusRankLink = false\n"
    "SiusRankLinkPort = 4000\n"
    "\n"
    "[Print]\n"
    "AutoPrintReportType = 'None'\n"
    "ScoreReportStatistics = false\n";

class ConfigApiTest : public volara::testing::SandboxedTest {
 protected:
  void SetUp() override {
    SandboxedTest::SetUp();
    util::InitSystemDir(entity::kAppControl);
    file_ = util::GetSystemDataDirFullPath(entity::kAppControl, {"config.toml"});
  }
  std::string ReadFile() {
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path file_;
};

TEST_F(ConfigApiTest, FreshStartWritesTheDefaults) {
  ConfigApi api;
  api.LoadCoonfig();
  api.SaveConfig();
  EXPECT_EQ(ReadFile(), kDefaultFile);
}

TEST_F(ConfigApiTest, SetSavesAndTheNextStartReadsIt) {
  {
    // No SaveConfig call here: the setters must write the file themselves, and the scope ends this
    // object so that the next one has only the file to read from.
    ConfigApi api;
    api.SetPrintConfig({kReportShotLog});
    api.SetDataLinkConfig({true, 4100});
  }
  ConfigApi next;
  next.LoadCoonfig();
  EXPECT_EQ(next.GetPrintConfig().AutoPrintReportType, kReportShotLog);
  EXPECT_TRUE(next.GetDataLinkConfig().EnabledSiusRankLink);
  EXPECT_EQ(next.GetDataLinkConfig().SiusRankLinkPort, 4100);
}

TEST_F(ConfigApiTest, MissingTableKeepsDefaultsAndIsWrittenBack) {
  // The temporary stream closes at the end of this statement, so the text is on file before
  // LoadCoonfig reads it.
  std::ofstream(file_) << "[Print]\nAutoPrintReportType = \"ScoreReport\"\n";
  ConfigApi api;
  api.LoadCoonfig();
  api.SaveConfig();
  EXPECT_EQ(api.GetPrintConfig().AutoPrintReportType, kReportScore);
  // The file has no DataLink table, so 4000 can only be the member's default.
  EXPECT_EQ(api.GetDataLinkConfig().SiusRankLinkPort, 4000);
  EXPECT_NE(ReadFile().find("SiusRankLinkPort = 4000"), std::string::npos);
}

TEST_F(ConfigApiTest, FrontEndRecordsUseTheirJsonNames) {
  EXPECT_EQ(entity::Encode(PrintConfig{}), R"({"autoPrintReportType":"None","scoreReportStatistics":false})");
  EXPECT_EQ(entity::Encode(DataLinkConfig{}), R"({"enabledSiusRankLink":false,"siusRankLinkPort":4000})");
  EXPECT_EQ(entity::Encode(ControlConfig{}),
            R"({"printConfig":{"autoPrintReportType":"None","scoreReportStatistics":false},)"
            R"("dataLinkCOnfig":{"enabledSiusRankLink":false,"siusRankLinkPort":4000}})");
}

}  // namespace
}  // namespace volara::control::config
