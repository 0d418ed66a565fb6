#include "common/util/notices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace volara::util {
namespace {

// The notices carry the licences' own words, not only their names: MIT and BSD ask for the whole
// permission text to travel with the program.
TEST(NoticesTest, EveryNoticeCarriesItsFullLicenceText) {
  const auto notices = nlohmann::json::parse(OpenSourceNoticesJson());
  ASSERT_GE(notices.size(), 10u);
  for (const auto& n : notices) {
    const std::string name = n["Name"];
    const std::string content = n["Content"];
    EXPECT_FALSE(std::string(n["URL"]).empty()) << name;
    EXPECT_FALSE(LicenceText(name).empty()) << name << ": no licence file was built in";
    EXPECT_NE(content.find(LicenceText(name)), std::string::npos) << name;
  }
  const auto mit = std::string(LicenceText("nlohmann/json"));
  EXPECT_NE(mit.find("Permission is hereby granted"), std::string::npos);
  EXPECT_TRUE(LicenceText("no such library").empty());
}

}  // namespace
}  // namespace volara::util
