/*
 * Pins the JSON text and time format of the shared records, so that a change in a key, its order
 * or a default fails here. Each record lists its fields through a static Fields visitor, and both
 * the encoder checks and the helpers below rely on that same walk. A filler visitor writes
 * distinct values into a record, which is then encoded, decoded and encoded again, and the two
 * texts are compared. Other tests feed hand-written JSON to show how reading treats wrong types,
 * repeated keys and numbers out of range.
 */
#include "common/entity/entity.h"

#include <gtest/gtest.h>

namespace volara::entity {
namespace {

TEST(Time, FormatsWithOffsetAndTrimmedFraction) {
  using namespace std::chrono;
  // The instant is 01:00 UTC. The offset only moves the printed clock: minus 5:30 turns it into
  // 19:30 on the previous day, 30 April.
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
    // Comparing the formatted text covers the offset as well; this line compares the parsed value
    // with the one built from the instant.
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(Time{}.Format(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->IsZero());
  // Each text breaks one rule, among them: month 13, no zone, a dot without digits, an offset
  // without its colon, offset hours of 24, offset minutes of 60.
  for (const char* bad :
       {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z",
        "2024-05-01T10:00:00+0900", "x024-05-01T10:00:00Z", "2024-05-01T10:00:00+99:99",
        "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00-09:60"})
    EXPECT_FALSE(Time::Parse(bad).has_value()) << bad;
}

TEST(Records, WriteEveryKeyInDeclarationOrder) {
  ConfirmedShot s;
  s.TNum = 12;
  s.SId = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
  s.OScore = 1049;
  // Integer division drops the decimals: 1049 / 100 * 100 gives 1000, while the reported 1049
  // stays in its own field.
  s.CScore = CountedScore(1049, kAccRing);
  s.X = -250;
  s.Mode = kModeMatch;
  s.Timestamp = *Time::Parse("2024-05-01T10:00:00.5+09:00");
  EXPECT_EQ(
      Encode(s),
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
  auto score = Decode<EventScore>(
      R"({"tNum":3,"series":null,"total":{"cScore":"x","innerTen":2,"status":"Finished"}})");
  // A null list reads as empty and a text in a number field leaves 0, yet the fields after them
  // are still read.
  EXPECT_EQ(score.TNum, 3u);
  EXPECT_TRUE(score.Series.empty());
  EXPECT_EQ(score.Total.CScore, 0u);
  EXPECT_EQ(score.Total.InnerTen, 2u);
  EXPECT_EQ(score.Total.Status, "Finished");

  TargetInfo info;
  EXPECT_FALSE(Decode("not json", info));
  EXPECT_EQ(info.TNum, 0u);
  EXPECT_TRUE(Decode(R"({"tNum":-4,"lName":7,"rdyEx":true})", info));
  // A negative number does not fit the unsigned field, so it stays 0 instead of wrapping to a huge
  // value.
  EXPECT_EQ(info.TNum, 0u);
  EXPECT_EQ(info.LName, "");
  EXPECT_TRUE(info.RdyEx);
}

TEST(Records, EventConfigTotalShotsAndNesting) {
  Event e;
  e.ECd = "AR60";
  e.Config.Serieses = {{"1", 10, "s"}, {"2", 10, "s"}, {"3", 20, "s"}};
  // The shots of the three series add up: 10 + 10 + 20.
  EXPECT_EQ(e.Config.GetTotalShots(), 40u);
  EXPECT_EQ(EventConfig{}.GetTotalShots(), 0u);
  auto back = Decode<Event>(Encode(e));
  ASSERT_EQ(back.Config.Serieses.size(), 3u);
  EXPECT_EQ(back.Config.Serieses[2].Shots, 20u);
  EXPECT_EQ(Encode(EventConfig{}),
            R"({"stages":[],"serieses":[],"targetType":"","acc":"","innerTenScore":0,"trajectory":false})");
}

// Fills every field with a value of its own (texts, numbers, flags, times at several offsets, one list
// element), so a round trip shows that nothing is dropped or confused.
struct Filler {
  // Nested records and list elements are visited through this same object, so the count runs on
  // and does not restart inside them.
  int n = 0;
  template <class T>
  void operator()(const char*, const char*, T& field) {
    ++n;
    if constexpr (Record<T>) {
      T::Fields(field, *this);
    } else if constexpr (IsVector<T>::value) {
      // Two elements with different numbers, so that swapped or repeated elements change the
      // encoded text.
      field.resize(2);
      for (auto& e : field) (*this)("", "", e);
    } else if constexpr (std::is_same_v<T, Time>) {
      using namespace std::chrono;
      static constexpr int kOffsets[] = {9 * 3600, -(3 * 3600 + 30 * 60), 0, 5 * 3600 + 45 * 60};
      // The instant is 23:00 UTC on the last day of the year, so a positive offset prints a date
      // in the next year. For n = 9 the offset is -03:30 and the text reads
      // 2024-12-31T19:30:00.009000009-03:30.
      field = Time(sys_days{2024y / 12 / 31} + hours{23} + nanoseconds{n * 1000001}, kOffsets[n % 4]);
    } else if constexpr (std::is_same_v<T, bool>) {
      // This case must stand before the unsigned one, because the type traits count bool as
      // unsigned too.
      field = n % 2 == 1;
    } else if constexpr (std::is_unsigned_v<T>) {
      field = static_cast<T>(n) * 1000 + 7;
    } else if constexpr (std::is_integral_v<T>) {
      // Negative, so that a lost sign shows: n = 5 gives -503.
      field = -static_cast<T>(n * 100 + 3);
    } else {
      // The check mark and the quote make the text go through non-ASCII output and JSON escaping.
      field = "v" + std::to_string(n) + " ✓\"";
    }
  }
};

template <class T>
std::string Keys() {
  std::string keys;
  T t;
  // Only the key names are used; the visitor ignores the values, so a default record is enough.
  T::Fields(
      t, [&](const char*, const char* key, auto&) { keys += (keys.empty() ? "" : ",") + std::string(key); });
  return keys;
}

// Compares encoded texts, so the records need no equality operator. The literal key list is needed
// as well: a renamed key would be written and read under its new name and still pass the round
// trip.
template <class T>
void ExpectRoundTrip(const char* want_keys) {
  T filled;
  Filler fill;
  T::Fields(filled, fill);
  std::string text = Encode(filled);
  T back = Decode<T>(text);
  EXPECT_EQ(Encode(back), text);
  EXPECT_EQ(Keys<T>(), want_keys);
  // Every key is written, also for an empty record.
  EXPECT_EQ(ToJson(T{}).size(), ToJson(filled).size());
}

TEST(Records, EveryRecordRoundTripsWithItsKeys) {
  ExpectRoundTrip<ConfirmedShot>(
      "tNum,sId,cScore,oScore,x,y,mode,targetType,timestamp,disabled,innerTen,illegal,noCoordinate,manual,"
      "extra,"
      "mShotNum,sShotNum,mShotCount,sShotCount");
  ExpectRoundTrip<OriginalShot>("sId,oScore,x,y,mode,inaccurateScore,inaccurateCoordinate,timestamp");
  ExpectRoundTrip<Event>("eCd,eventName,config");
  ExpectRoundTrip<EventConfig>("stages,serieses,targetType,acc,innerTenScore,trajectory");
  ExpectRoundTrip<Stage>("id,name");
  ExpectRoundTrip<Series>("id,shots,stageId");
  ExpectRoundTrip<EventScore>("tNum,series,total");
  ExpectRoundTrip<SeriesScore>("id,cScore,innerTen,status");
  ExpectRoundTrip<TotalScore>("cScore,innerTen,status");
  ExpectRoundTrip<ShotListInfo>("sList,allShots,enabledShots,mShots,sShots");
  ExpectRoundTrip<TargetInfo>(
      "tNum,lName,startNum,shooterName,shooterNation,mode,targetType,eCd,acc,conStatus,rdyEx,allShots,"
      "enabledShots,mShots,sShots,timestamp,relay");
  ExpectRoundTrip<Trajectory>("tNum,aiming,ready,score,x,y,trajStatus");
  ExpectRoundTrip<TargetConInfo>("status,version");
  ExpectRoundTrip<StartData>("relay,tNum,startNum,eCd,lName,shooterName,shooterNation");
  ExpectRoundTrip<Target>("tNum");
  ExpectRoundTrip<EventTemplate>("name,fileName,template");
  ExpectRoundTrip<NewTargetSignal>("tNum,cId");
  ExpectRoundTrip<LogRestoredInfo>("tNum");
}

TEST(Records, TimesKeepTheSenderOffsetThroughJson) {
  for (const char* text : {"2024-05-01T10:00:00.5+09:00", "2024-05-01T01:00:00.000000001Z",
                           "2023-12-31T20:15:30.25-03:30", "0001-01-01T00:00:00Z"}) {
    auto shot = Decode<ConfirmedShot>(std::string(R"({"timestamp":")") + text + "\"}");
    EXPECT_EQ(ToJson(shot)["timestamp"], text);
    // The time moves from one record type into another, so the offset has to survive in the value
    // itself as well as in the text.
    auto info = Decode<TargetInfo>(Encode(TargetInfo{.Timestamp = shot.Timestamp}));
    EXPECT_EQ(info.Timestamp.Format(), text);
  }
  // Readers take what peers write: lower-case separators, more than nine fraction digits (cut), a
  // comma before the fraction.
  EXPECT_EQ(Time::Parse("2024-05-01t10:00:00.1234567891z")->Format(), "2024-05-01T10:00:00.123456789Z");
  EXPECT_EQ(Time::Parse("2024-05-01T10:00:00,5+09:00")->Format(), "2024-05-01T10:00:00.5+09:00");
  // A time that is not one leaves the field unset; the rest of the record is still read.
  auto shot = Decode<ConfirmedShot>(R"({"tNum":5,"timestamp":"yesterday"})");
  EXPECT_EQ(shot.TNum, 5u);
  EXPECT_TRUE(shot.Timestamp.IsZero());
}

TEST(Records, KeysInAnyOrderOrRepeatedStillRead) {
  auto s =
      Decode<ConfirmedShot>(R"({"sShotCount":4,"x":-7,"unknown":1,"tNum":3,"mode":"S","sId":"a","x":-9})");
  EXPECT_EQ(s.SShotCount, 4u);
  // With a repeated key the last value wins, -9 over -7, and the unknown key is skipped.
  EXPECT_EQ(s.X, -9);
  EXPECT_EQ(s.TNum, 3u);
  EXPECT_EQ(s.Mode, "S");
  EXPECT_EQ(s.SId, "a");

  // Numbers outside a field's range leave it empty instead of wrapping.
  auto big = Decode<ConfirmedShot>(
      R"({"x":9223372036854775808,"y":-9223372036854775808,"cScore":18446744073709551615})");
  // 9223372036854775808 is one above the largest int64_t, so x stays 0; the other two values are
  // the exact limits of their types and must be kept.
  EXPECT_EQ(big.X, 0);
  EXPECT_EQ(big.Y, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(big.CScore, std::numeric_limits<uint64_t>::max());
}

TEST(Records, GetTextTNum) {
  EXPECT_EQ(ConfirmedShot{.TNum = 7}.GetTextTNum(), "7");
  EXPECT_EQ(EventScore{.TNum = 12}.GetTextTNum(), "12");
  EXPECT_EQ(Target{999}.GetTextTNum(), "999");
  // An unset number gives "0", not an empty text.
  EXPECT_EQ(TargetInfo{}.GetTextTNum(), "0");
  EXPECT_EQ(Trajectory{.TNum = 40}.GetTextTNum(), "40");
}

}  // namespace
}  // namespace volara::entity
