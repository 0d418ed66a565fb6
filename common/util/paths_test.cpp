/*
 * Checks the data-folder and temp-name helpers inside a sandboxed environment, and the reading of
 * OS and CPU details beside them. The path cases compare results with the sandbox's own folders,
 * so they rely on the fixture having redirected the environment before the body runs. The last
 * case feeds literal text to the parsers, then reads the real machine.
 */
#include "common/util/paths.h"

#include <gtest/gtest.h>

#include "common/entity/json.h"
#include "common/testing/sandbox.h"
#include "common/util/computer_info.h"

namespace volara::util {
namespace {

class PathsTest : public testing::SandboxedTest {};

TEST_F(PathsTest, DataFolderFollowsProgramData) {
  EXPECT_EQ(GetSystemDataDirFullPath("Volara Lane", {"ShotLog", "a.log"}),
            program_data_ / "Volara" / "Volara Lane" / "ShotLog" / "a.log");
  // Building a path touches nothing on disk. This check has to stand before InitSystemDir, which
  // creates the folder and its parents.
  EXPECT_FALSE(std::filesystem::exists(program_data_ / "Volara"));
  InitSystemDir("Volara Lane", {"ShotLog"});
  EXPECT_TRUE(std::filesystem::is_directory(program_data_ / "Volara" / "Volara Lane" / "ShotLog"));
}

TEST_F(PathsTest, TempNamesAreUlidsUniqueWithinOneMillisecond) {
  auto a = GenerateTempFilePath("Volara Control", "html");
  auto b = GenerateTempFilePath("Volara Control", "html");
  auto c = GenerateTempFilePath("Volara Control", "");
  EXPECT_EQ(a.parent_path(), tmp_ / "Volara Control");
  EXPECT_TRUE(std::filesystem::is_directory(a.parent_path()));
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(a.extension(), ".html");
  // An empty extension adds no dot either, so the whole file name is the 26-character ULID.
  EXPECT_EQ(c.filename().string().size(), 26u);
  EXPECT_NE(a, b);

  // Made in a burst, names share their time part and still sort in order of creation.
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) ids.push_back(NewUlid());
  for (size_t i = 1; i < ids.size(); ++i) {
    ASSERT_LT(ids[i - 1], ids[i]);
    ASSERT_EQ(ids[i].find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << ids[i];
  }
  // The strict ordering above would also hold if every name fell in a millisecond of its own.
  // Counting neighbours with equal time parts (the first 10 characters) proves that the increment
  // within one millisecond was really exercised.
  size_t same_ms = 0;
  for (size_t i = 1; i < ids.size(); ++i) same_ms += ids[i].substr(0, 10) == ids[i - 1].substr(0, 10);
  EXPECT_GT(same_ms, 0u);
}

TEST(ComputerInfo, ReadsOsReleaseCpuInfoAndThisComputer) {
  auto rel = detail::ParseOsRelease(
      "# comment\nNAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=\"debian gnu\"\nVERSION_ID=\"22.04\"\n");
  EXPECT_EQ(rel.id, "ubuntu");
  EXPECT_EQ(rel.id_like, "debian gnu");
  EXPECT_EQ(rel.version_id, "22.04");
  EXPECT_EQ(detail::FirstCpuModel(
                "processor\t: 0\nmodel name\t: AMD EPYC 7B13\n\nprocessor\t: 1\nmodel name\t: Other\n"),
            "AMD EPYC 7B13");
  // A "Hardware" line does not count as a model name, so the answer is empty.
  EXPECT_EQ(detail::FirstCpuModel("processor : 0\nHardware : BCM2835\n"), "");

  auto info = GetComputerInfo();
  EXPECT_TRUE(info.Os.starts_with("linux (")) << info.Os;
  EXPECT_TRUE(info.Os.ends_with(")"));
  EXPECT_FALSE(info.HostName.empty());
  auto json = entity::ToJson(info);
  EXPECT_EQ(json.size(), 3u);
  EXPECT_EQ(json["hostName"], info.HostName);
  EXPECT_TRUE(json.contains("os") && json.contains("cpu"));
}

}  // namespace
}  // namespace volara::util
