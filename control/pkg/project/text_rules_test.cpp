/*
 * Checks character counting and signed decimal parsing against tables of input and expected
 * result, weighted towards malformed and extreme text.
 */
#include "control/pkg/project/text_rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace volara::control::project {
namespace {

TEST(TextRulesTest, CountsCodePoints) {
  // The cut-off row gives 3: one for the letter, one for each of the two leftover bytes.
  const std::pair<std::string_view, size_t> cases[] = {
      {"", 0},          {"abc", 3},  {"予選一二三四五六七八", 10},
      {"🎯x", 2},        {"\xff", 1},  // not UTF-8: one character per byte
      {"a\xe3\x81", 3},               // a cut-off sequence
      {"\xc0\xaf", 2},                // an overlong form
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(CodePointCount(text), count) << text;
}

TEST(TextRulesTest, ParsesSignedDecimalsOnly) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Digits beyond the int64_t range still parse, clamped to the nearer limit; refused text must
  // yield 0.
  const std::tuple<std::string_view, bool, int64_t> cases[] = {
      {"0", true, 0},
      {"999", true, 999},
      {"+7", true, 7},
      {"-5", true, -5},
      {"007", true, 7},
      {"", false, 0},
      {"-", false, 0},
      {"abc", false, 0},
      {"1.5", false, 0},
      {" 1", false, 0},
      {"1e3", false, 0},
      {"99999999999999999999999", true, kMax},
      {"-99999999999999999999999", true, kMin},
  };
  for (const auto& [text, ok, value] : cases) {
    // No row expects 42, so a refusal that leaves the output unwritten fails the value check
    // below.
    int64_t got = 42;
    EXPECT_EQ(ParseDecimal(text, got), ok) << text;
    EXPECT_EQ(got, value) << text;
  }
}

}  // namespace
}  // namespace volara::control::project
