#include "common/mqtt/ope/match_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "common/mqtt/test_names.h"
#include "common/testing/broker_fixture.h"

namespace volara::mqtt::ope {
namespace {

TEST(MatchClockTest, CommandsThatMakeNoSenseNowAreRefused) {
  using std::chrono::milliseconds;
  const auto now = entity::Time::Now();
  const auto at = [&](int64_t ms) {
    return entity::Time(now.Instant() + milliseconds(ms), now.OffsetSeconds());
  };
  struct Case {
    const char* what;
    MatchClockParameter p;
    bool ok;
  };
  const Case cases[] = {
      {"running", {3, "本射", "RUNNING", 4500, at(4'400'000), 0}, true},
      {"just started, end a little beyond the length", {3, "本射", "RUNNING", 60, at(90'000), 0}, true},
      {"paused", {3, "準備・試射", "PAUSED", 900, {}, 300'000}, true},
      {"stopped needs nothing else", {3, "", "STOPPED", -5, {}, -1}, true},
      {"unknown state", {3, "本射", "running", 4500, at(60'000), 0}, false},
      {"no state", {3, "本射", "", 4500, at(60'000), 0}, false},
      {"negative length", {3, "本射", "RUNNING", -60, at(60'000), 0}, false},
      {"zero length", {3, "本射", "RUNNING", 0, at(60'000), 0}, false},
      {"over a day", {3, "本射", "RUNNING", 90'000, at(60'000), 0}, false},
      {"end in the past", {3, "本射", "RUNNING", 4500, at(-1000), 0}, false},
      {"no end time", {3, "本射", "RUNNING", 4500, {}, 0}, false},
      {"end far in the future", {3, "本射", "RUNNING", 60, at(3'600'000), 0}, false},
      // Further from now than 64 bits of nanoseconds reach: refused, not an overflow.
      {"end centuries ago",
       {3, "本射", "RUNNING", 60, *entity::Time::Parse("1678-01-01T00:00:00Z"), 0},
       false},
      {"end centuries ahead",
       {3, "本射", "RUNNING", 60, *entity::Time::Parse("2261-12-31T23:59:59Z"), 0},
       false},
      {"paused with nothing left", {3, "本射", "PAUSED", 60, {}, 0}, false},
      {"paused with more than the length", {3, "本射", "PAUSED", 60, {}, 61'000}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckMatchClock(c.p, now).empty(), c.ok) << c.what << ": " << CheckMatchClock(c.p, now);
  // A negative length in the payload is read as it is, so it can be refused rather than taken as empty.
  EXPECT_EQ(entity::Decode<MatchClockParameter>(R"({"tNum":3,"state":"RUNNING","length":-60})").Length, -60);
}

class MatchClockBrokerTest : public volara::testing::BrokerTest {};

TEST_F(MatchClockBrokerTest, IsRetainedForALaneThatComesLater) {
  Client control = ConnectedClient(LocalConfig(broker_.Port()));
  ASSERT_TRUE(control.Valid());
  // A valid pause: 120,000 ms left of 3000 s.
  MatchClockParameter sent{5, "本射", "PAUSED", 3000, {}, 120'000};
  RequestMatchClock(control, sent);
  RawPeer observer(broker_.Port());
  ASSERT_TRUE(observer.Subscribe("volara/v2/" + MatchClockTopic(5), 1));
  // Retained or, had it still been on its way, live: either way the observer sees the command.
  auto first = observer.WaitFor("volara/v2/lane/ope/5/match-clock");
  // Having seen the command here proves that the broker holds it before the lane connects, so what
  // the lane gets below is the retained copy.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload, entity::Encode(sent));

  // A lane that connects afterwards is handed the clock on subscribing.
  Client lane5 = ConnectedClient(LocalConfig(broker_.Port(), kClientLane, 5));
  std::mutex mu;
  std::vector<MatchClockParameter> got;
  // The handler may run while the test thread polls, hence the mutex around got.
  ASSERT_TRUE(ListenMatchClock(lane5, 5, [&](const MatchClockParameter& p) {
    std::lock_guard lock(mu);
    got.push_back(p);
  }));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !got.empty();
  }));
  std::lock_guard lock(mu);
  // Compares the encoded text, which covers every field listed in Fields at once.
  EXPECT_EQ(entity::Encode(got[0]), entity::Encode(sent));
}

}  // namespace
}  // namespace volara::mqtt::ope
