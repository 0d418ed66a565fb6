/*
 * Checks role file parsing, filter coverage and the sender check of new-target signals, mostly
 * through tables of inputs and expected results. Each table row runs under a SCOPED_TRACE, so a
 * failure names the row that caused it.
 */
#include "broker/roles.h"

#include <gtest/gtest.h>

namespace volara::broker {
namespace {

TEST(RolesTest, ReadsRolesAndRefusesADamagedFileWhole) {
  // One input mixes a comment, a CRLF ending, a space before a role and a blank line; the count of
  // 4 shows that the comment and the blank line add no entry.
  auto roles = Roles::Parse("# the range\nlane7:lane 7\r\noffice: control\n\nscreen:view\npublic:results\n");
  ASSERT_TRUE(roles) << roles.error();
  EXPECT_EQ(roles->size(), 4u);
  EXPECT_EQ(roles->Find("lane7"), (Role{RoleKind::kLane, 7}));
  EXPECT_EQ(roles->Find("office"), (Role{RoleKind::kControl, 0}));
  EXPECT_EQ(roles->Find("public"), (Role{RoleKind::kResults, 0}));
  EXPECT_EQ(roles->Find("nobody"), std::nullopt);

  // The messages are compared in full, line number included. The rows with a valid first line show
  // that one bad line fails the file and that the number follows the line at fault.
  const std::pair<const char*, const char*> broken[] = {
      {"lane7:lane 0\n", "line 1: the lane of role \"lane 0\" is not a target number from 1 to 999"},
      {"a:view\nlane7:lane 1000\n",
       "line 2: the lane of role \"lane 1000\" is not a target number from 1 to 999"},
      {"lane7:lane -7\n", "line 1: the lane of role \"lane -7\" is not a target number from 1 to 999"},
      {"lane7:lane\n",
       "line 1: the role \"lane\" is none of \"lane N\", \"control\", \"view\" and \"results\""},
      {"x:admin\n",
       "line 1: the role \"admin\" is none of \"lane N\", \"control\", \"view\" and \"results\""},
      {"view\n", "line 1: it is not a user name and a role separated by ':'"},
      {":view\n", "line 1: it is not a user name and a role separated by ':'"},
      {"a:view\na:control\n", "line 2: user a has a role already"},
  };
  for (const auto& [text, error] : broken) {
    SCOPED_TRACE(text);
    auto parsed = Roles::Parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), error);
  }
}

TEST(RolesTest, FilterCoversOnlyWhatItMatchesEverywhere) {
  // Each row is allowed filter, wanted filter, result. Swapping a/+ and a/b changes the answer,
  // since coverage runs one way. The $SYS row pins a plain comparison of levels, with no special
  // case for a leading $.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"a/#", "a/b/c", true}, {"a/#", "a", true},    {"a/#", "a/+/c", true},    {"a/#", "a/#", true},
      {"a/+", "a/b", true},   {"a/+", "a/+", true},  {"a/+", "a/#", false},     {"a/+", "a/b/c", false},
      {"a/b", "a/+", false},  {"a/b", "a/b", true},  {"a/b", "a/bb", false},    {"a/+/c", "a/b/c", true},
      {"a/b", "a", false},    {"#", "$SYS/x", true}, {"a/b/#", "a/+/c", false},
  };
  for (const auto& [allowed, wanted, covers] : cases) {
    SCOPED_TRACE(std::string(allowed) + " over " + wanted);
    EXPECT_EQ(FilterCovers(allowed, wanted), covers);
  }
}

TEST(RolesTest, ANewTargetSignalMustNameItsSender) {
  const std::string topic = "volara/v2/lane/monitor/7/new-target-signal";
  // Each row is topic, payload, sender id, result. The first row is the valid signal for lane 7,
  // and most later rows break one part of it. The target-info row passes with a payload that is
  // not JSON, because other topics are not examined.
  const std::tuple<std::string, std::string, std::string, bool> cases[] = {
      {topic, R"({"tNum":7,"cId":"lane-007-12"})", "lane-007-12", true},
      {topic, R"({"tNum":7,"cId":"lane-007-12"})", "lane-007-13", false},
      {topic, R"({"tNum":7,"cId":"lane-008-12"})", "lane-008-12", false},
      {topic, R"({"tNum":8,"cId":"lane-007-12"})", "lane-007-12", false},
      {topic, R"({"tNum":"7","cId":"lane-007-12"})", "lane-007-12", false},
      {topic, R"({"cId":"lane-007-12"})", "lane-007-12", false},
      {topic, "[]", "lane-007-12", false},
      {topic, "", "lane-007-12", false},
      {topic, R"({"tNum":7,"cId":"view-12"})", "view-12", false},
      {"volara/v2/lane/monitor/7/target-info", "anything", "view-12", true},
      {"volara/v2/lane/monitor/x/new-target-signal", R"({"tNum":7,"cId":"lane-007-12"})", "lane-007-12",
       false},
  };
  for (const auto& [t, payload, sender, passes] : cases) {
    SCOPED_TRACE(t + " " + payload + " from " + sender);
    EXPECT_EQ(SignalSpeaksForItsSender(t, payload, sender), passes);
  }
}

}  // namespace
}  // namespace volara::broker
