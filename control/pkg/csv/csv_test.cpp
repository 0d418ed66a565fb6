#include "control/pkg/csv/csv.h"

#include <gtest/gtest.h>

namespace volara::control::csv {
namespace {

using Records = std::vector<Record>;

TEST(CsvTest, ReadsRfc4180) {
  struct Case {
    const char* name;
    std::string_view text;
    Records want;
  };
  const Case cases[] = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CRLF and no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"empty lines skipped", "\na,b\n\n\r\n1,2\n\n", {{"a", "b"}, {"1", "2"}}},
      {"empty fields", "a,b\n,\n", {{"a", "b"}, {"", ""}}},
      {"quoted comma, quote and line break",
       "a,b\n\"x,y\",\"say \"\"hi\"\"\r\nnext\"\n",
       {{"a", "b"}, {"x,y", "say \"hi\"\nnext"}}},
      {"quoted empty", "a\n\"\"\n", {{"a"}, {""}}},
      {"Japanese text", "射群,名前\n予選 1,\"山田, 太郎\"\n", {{"射群", "名前"}, {"予選 1", "山田, 太郎"}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Parse(c.text);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(CsvTest, RefusesMalformedInput) {
  struct Case {
    std::string_view text;
    size_t line;
    const char* message;
  };
  const Case cases[] = {
      {"a,b\n1,2\n3\n", 3, "wrong number of fields"},
      {"a,b\n1,2,3\n", 2, "wrong number of fields"},
      {"a,b\n1,x\"y\n", 2, "quote inside an unquoted field"},
      {"a,b\n\"1\"x,2\n", 2, "unexpected text after a closing quote"},
      {"a,b\n1,\"open\n", 2, "quoted field is not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Parse(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().line, c.line);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(CsvTest, QuotedFieldsReadBackUnchanged) {
  const std::vector<std::string> values = {
      "", "plain", "a,b", "\"", "say \"hi\"", "line\nbreak", "山田 \"タロウ\" 太郎"};
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    AppendQuoted(text, values[i]);
  }
  EXPECT_EQ(text.substr(0, 17), "\"\",\"plain\",\"a,b\",");
  auto got = Parse(text + "\n");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->front(), values);
}

}  // namespace
}  // namespace volara::control::csv
