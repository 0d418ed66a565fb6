#include <gtest/gtest.h>

#include "common/entity/entity.h"

namespace volara::entity {
namespace {

TEST(Time, FormatsWithOffsetAndTrimmedFraction) {
  using namespace std::chrono;
  auto instant = sys_days{2024y / 5 / 1} + hours{1};  // 10:00 at +09:00
  struct Case {
    nanoseconds frac;
    int offset;
    const char* want;
  } cases[] = {
      {milliseconds{500}, 9 * 3600, "2024-05-01T10:00:00.5+09:00"},
      {nanoseconds{0}, 9 * 3600, "2024-05-01T10:00:00+09:00"},
      {nanoseconds{123456789}, 0, "2024-05-01T01:00:00.123456789Z"},
      {nanoseconds{0}, -(5 * 3600 + 30 * 60), "2024-04-30T19:30:00-05:30"},
  };
  for (const auto& c : cases) {
    Time t(instant + c.frac, c.offset);
    EXPECT_EQ(t.Format(), c.want);
    auto back = Time::Parse(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(back->Format(), c.want);
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00+0900", "x024-05-01T10:00:00Z"})
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
}

TEST(Records, WriteEveryKeyInDeclarationOrder) {
  ConfirmedShot s;
  s.TNum = 12;
  s.SId = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  s.OScore = 1049;
  s.CScore = CountedScore(1049, kAccRing);
  s.X = -250;
  s.Mode = kModeMatch;
  s.Timestamp = *Time::Parse("2024-05-01T10:00:00.5+09:00");
  EXPECT_EQ(Encode(s),
            R"({"tNum":12,"sId":"01HZZZZZZZZZZZZZZZZZZZZZZZ","cScore":1000,"oScore":1049,"x":-250,"y":0,"mode":"R",)"
            R"("targetType":"","timestamp":"2024-05-01T10:00:00.5+09:00","disabled":false,"innerTen":false,)"
            R"("illegal":false,"noCoordinate":false,"manual":false,"extra":false,"mShotNum":0,"sShotNum":0,)"
            R"("mShotCount":0,"sShotCount":0})");
  EXPECT_EQ(s.GetTextTNum(), "12");
  auto back = Decode<ConfirmedShot>(Encode(s));
  EXPECT_EQ(Encode(back), Encode(s));
  EXPECT_EQ(back.Timestamp.OffsetSeconds(), 9 * 3600);
}

TEST(Records, CountedScoreByAccuracy) {
  EXPECT_EQ(CountedScore(1049, kAccRing), 1000u);
  EXPECT_EQ(CountedScore(1049, kAccDecimal), 1049u);
  EXPECT_EQ(CountedScore(1049, ""), 0u);
}

TEST(Records, ReadingForgivesNullListsWrongTypesAndNonJson) {
  auto score = Decode<EventScore>(R"({"tNum":3,"series":null,"total":{"cScore":"x","innerTen":2,"status":"Finished"}})");
  EXPECT_EQ(score.TNum, 3u);
  EXPECT_TRUE(score.Series.empty());
  EXPECT_EQ(score.Total.CScore, 0u);
  EXPECT_EQ(score.Total.InnerTen, 2u);
  EXPECT_EQ(score.Total.Status, "Finished");

  TargetInfo info;
  EXPECT_FALSE(Decode("not json", info));
  EXPECT_EQ(info.TNum, 0u);
  EXPECT_TRUE(Decode(R"({"tNum":-4,"lName":7,"rdyEx":true})", info));
  EXPECT_EQ(info.TNum, 0u);
  EXPECT_EQ(info.LName, "");
  EXPECT_TRUE(info.RdyEx);
}

TEST(Records, EventConfigTotalShotsAndNesting) {
  Event e;
  e.ECd = "AR60";
  e.Config.Serieses = {{"1", 10, "s"}, {"2", 10, "s"}, {"3", 20, "s"}};
  EXPECT_EQ(e.Config.GetTotalShots(), 40u);
  EXPECT_EQ(EventConfig{}.GetTotalShots(), 0u);
  auto back = Decode<Event>(Encode(e));
  ASSERT_EQ(back.Config.Serieses.size(), 3u);
  EXPECT_EQ(back.Config.Serieses[2].Shots, 20u);
  EXPECT_EQ(Encode(EventConfig{}),
            R"({"stages":[],"serieses":[],"targetType":"","acc":"","innerTenScore":0,"trajectory":false})");
}

}  // namespace
}  // namespace volara::entity
