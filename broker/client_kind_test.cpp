/*
 * Checks ClientKind against a table of ids and expected labels, and LogSafe against complete
 * output strings.
 */
#include "broker/client_kind.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace volara::broker {
namespace {

// The near misses each break one rule. In "lane-1000-5" the fourth character is '0' instead of the
// dash, and "lane-07-5" leaves "07-5", one character short of the minimum of five. A failure
// prints the id, since the cases share one EXPECT_EQ.
TEST(ClientKindTest, ReadsTheKindFromTheId) {
  constexpr std::pair<std::string_view, std::string_view> kCases[] = {
      {"lane-007-123", "Lane 007"},
      {"lane-999-0", "Lane 999"},
      {"lane-001-999998", "Lane 001"},
      {"lane-1000-5", "Unknown"},  // four-digit target number
      {"lane-07-5", "Unknown"},
      {"lane-007-1234567", "Unknown"},  // more than six digits
      {"lane-007-", "Unknown"},
      {"lane-007-12x", "Unknown"},
      {"lane-0a7-1", "Unknown"},
      {"control-5", "Control"},
      {"control-123456", "Control"},
      {"control-", "Unknown"},
      {"control-5-1", "Unknown"},
      {"view-9", "View"},
      {"view-9 ", "Unknown"},
      {"View-9", "Unknown"},
      {"results-41", "Results"},
      {"results-", "Unknown"},
      {"foo", "Unknown"},
      {"", "Unknown"},
      {"lane-007-1\n", "Unknown"},
  };
  for (const auto& [id, kind] : kCases) {
    EXPECT_EQ(ClientKind(id), kind) << id;
  }
}

TEST(ClientKindTest, LogSafeKeepsEveryTextOnOneLine) {
  EXPECT_EQ(LogSafe("lane-007-1"), "lane-007-1");
  EXPECT_EQ(LogSafe("a\nb\r\tc\x7f"), "a\\x0ab\\x0d\\x09c\\x7f");
  EXPECT_EQ(LogSafe("a\\x0ab"), "a\\x5cx0ab") << "an escape cannot be faked";
  // These bytes are all 0x80 or above, so they must come through unescaped.
  EXPECT_EQ(LogSafe("ユーザー"), "ユーザー");
}

}  // namespace
}  // namespace volara::broker
