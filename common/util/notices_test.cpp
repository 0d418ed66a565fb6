#include "common/util/notices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace volara::util {
namespace {

// The notices carry the licences' own words, not only their names: MIT and BSD ask for the whole
// permission text to travel with the program.
TEST(NoticesTest, EveryNoticeCarriesItsFullLicenceText) {
  for (NoticeProgram program : {NoticeProgram::kLane, NoticeProgram::kControl, NoticeProgram::kView}) {
    const auto notices = nlohmann::json::parse(OpenSourceNoticesJson(program));
    ASSERT_GE(notices.size(), 10u);
    for (const auto& n : notices) {
      const std::string name = n["Name"];
      const std::string content = n["Content"];
      EXPECT_FALSE(std::string(n["URL"]).empty()) << name;
      EXPECT_FALSE(LicenceText(name).empty()) << name << ": no licence file was built in";
      EXPECT_NE(content.find(LicenceText(name)), std::string::npos) << name;
    }
  }
  const auto mit = std::string(LicenceText("nlohmann/json"));
  EXPECT_NE(mit.find("Permission is hereby granted"), std::string::npos);
  EXPECT_TRUE(LicenceText("no such library").empty());
}

// Each program names what it is built from, and nothing it is not.
TEST(NoticesTest, EachProgramNamesOnlyWhatItUses) {
  struct Case {
    NoticeProgram program;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  const Case cases[] = {
      {NoticeProgram::kLane, {"SDL2", "Boost (Asio)", "Vue.js"}, {"AG Grid Community"}},
      {NoticeProgram::kControl, {"AG Grid Community", "Boost (Asio)", "SQLite"}, {"SDL2"}},
      {NoticeProgram::kView,
       {"Vue.js", "Eclipse Mosquitto (libmosquitto, broker)"},
       {"SDL2", "AG Grid Community", "Boost (Asio)"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> names;
    for (const auto& n : nlohmann::json::parse(OpenSourceNoticesJson(c.program))) names.insert(n["Name"]);
    for (const auto& name : c.has)
      EXPECT_TRUE(names.contains(name)) << static_cast<int>(c.program) << " " << name;
    for (const auto& name : c.lacks)
      EXPECT_FALSE(names.contains(name)) << static_cast<int>(c.program) << " " << name;
  }
}

}  // namespace
}  // namespace volara::util
