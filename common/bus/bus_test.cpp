#include "common/bus/bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <numeric>
#include <thread>

#include "common/entity/entity.h"
#include "common/testing/sandbox.h"
#include "common/util/logger.h"
#include "common/util/paths.h"

namespace volara::bus {
namespace {

using namespace std::chrono_literals;

constexpr Event<entity::ConfirmedShot> kShot{"ConfirmedLatestShot"};
constexpr Event<entity::EventScore> kScore{"ReceivedEventScore"};
constexpr Event<entity::Target> kFirst{"First"};
constexpr Event<entity::Target> kSecond{"Second"};
constexpr Event<entity::Target> kChanged{"Changed"};
constexpr QuestionEvent<entity::Target, entity::ShotListInfo> kAsk{"RequestShotList"};
constexpr Event<entity::ConfirmedShot> kBusy{"Busy"};
constexpr Event<entity::ConfirmedShot> kOther{"Other"};

// The descriptor is the only way in, and it fixes the payload: a record of another type, a handler of
// another type or a bare name does not compile.
template <class E, class P>
concept CanEmit = requires(Bus& bus, const E& event, P payload) {
  bus.Emit(event, std::move(payload));
};
template <class E, class H>
concept CanSubscribe = requires(Bus& bus, const E& event, H handler) {
  bus.Subscribe(event, handler);
};
static_assert(CanEmit<Event<entity::Target>, entity::Target>);
static_assert(!CanEmit<Event<entity::Target>, entity::ConfirmedShot>);
static_assert(!CanEmit<std::string, entity::Target>);
static_assert(CanSubscribe<Event<entity::Target>, void (*)(const entity::Target&)>);
static_assert(!CanSubscribe<Event<entity::Target>, void (*)(const entity::ConfirmedShot&)>);
static_assert(!CanSubscribe<std::string, void (*)(const entity::Target&)>);

TEST(Bus, SlowSubscriberSeesEveryEventInOrderWithoutHoldingUpTheEmitter) {
  Context ctx;
  std::mutex mu;  // guards slow, fast, sink
  std::vector<uint64_t> slow, fast;
  std::vector<std::string> sink;
  ctx.bus.Subscribe(kShot, [&](const entity::ConfirmedShot& s) {
    if (s.MShotNum == 1) std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mu);
    slow.push_back(s.MShotNum);
  });
  ctx.bus.Subscribe(kShot, [&](const entity::ConfirmedShot& s) {
    std::lock_guard lock(mu);
    fast.push_back(s.MShotNum);
  });
  ctx.bus.SetFrontendSink([&](const std::string& name, const Json& payload) {
    std::lock_guard lock(mu);
    sink.push_back(name + ":" + std::to_string(payload["mShotNum"].get<uint64_t>()));
  });

  auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 1; i <= 50; ++i) {
    entity::ConfirmedShot s;
    s.MShotNum = i;
    EmitChecked(&ctx, "Score", kShot, s);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);  // the emitter never waited for the sleeper
  ctx.bus.Flush();

  std::vector<uint64_t> want(50);
  std::iota(want.begin(), want.end(), 1);
  std::lock_guard lock(mu);
  EXPECT_EQ(slow, want);
  EXPECT_EQ(fast, want);
  ASSERT_EQ(sink.size(), 50u);
  EXPECT_EQ(sink.front(), "ConfirmedLatestShot:1");
  EXPECT_EQ(sink.back(), "ConfirmedLatestShot:50");
}

// A group's subscriptions see events of different names in emission order, even when the first one is
// slow; a lone subscriber of the second name does not wait for the group.
TEST(Bus, GroupKeepsEmissionOrderAcrossNames) {
  Context ctx;
  std::mutex mu;  // guards seen, lone, released
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<std::string> lone;
  bool released = false;
  const auto group = ctx.bus.NewGroup();
  ctx.bus.Subscribe(
      kFirst,
      [&](const entity::Target& t) {
        // Slow until the test has seen the lone subscriber through.
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return released; });
        seen.push_back("First:" + std::to_string(t.TNum));
      },
      group);
  ctx.bus.Subscribe(
      kSecond,
      [&](const entity::Target& t) {
        std::lock_guard lock(mu);
        seen.push_back("Second:" + std::to_string(t.TNum));
      },
      group);
  ctx.bus.Subscribe(kSecond, [&](const entity::Target& t) {
    std::lock_guard lock(mu);
    lone.push_back("Second:" + std::to_string(t.TNum));
    cv.notify_all();
  });

  ctx.bus.Emit(kFirst, entity::Target{.TNum = 1});
  ctx.bus.Emit(kSecond, entity::Target{.TNum = 2});
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return !lone.empty(); }))
        << "the lone subscriber waited for the group";
    EXPECT_TRUE(seen.empty());  // the group is still on its first event
    EXPECT_EQ(lone, std::vector<std::string>{"Second:2"});
    released = true;
  }
  cv.notify_all();
  ctx.bus.Flush();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"First:1", "Second:2"}));
}

TEST(Bus, QuestionIsAnsweredOnceAndTheFrontEndSeesOnlyTheRequest) {
  Context ctx;
  using Ask = Question<entity::Target, entity::ShotListInfo>;
  ctx.bus.Subscribe(kAsk, [](const Ask& q) {
    entity::ShotListInfo info;
    info.AllShots = q.request.TNum * 10;
    q.reply->Answer(info);
    q.reply->Answer(entity::ShotListInfo{});  // too late, dropped
  });
  Json seen;
  ctx.bus.SetFrontendSink([&](const std::string&, const Json& payload) { seen = payload; });
  auto reply = NewReply<entity::ShotListInfo>();
  EmitQuestion(&ctx, "Score", kAsk, entity::Target{4}, reply);
  auto answer = reply->Wait(5s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->AllShots, 40u);
  ctx.bus.Flush();
  EXPECT_EQ(seen.dump(), R"({"tNum":4})");
  EXPECT_FALSE(NewReply<int>()->Wait(10ms).has_value());
}

class BusWithoutContext : public testing::SandboxedTest {
 protected:
  void TearDown() override {
    util::ResetLoggerForTest();
    util::SetConsoleLogging(true);
    SandboxedTest::TearDown();
  }
};

TEST_F(BusWithoutContext, EmitLogsTheErrorLineAndAQuestionIsAnsweredEmptyAtOnce) {
  util::SetConsoleLogging(false);
  util::InitLogger("Volara Bus Test", util::Level::kDebug);

  EmitChecked(nullptr, "Score", kShot, entity::ConfirmedShot{});
  HandleChecked(nullptr, "Mqtt", kScore, [](const entity::EventScore&) {});
  EmitNotify(nullptr, "通知", kNotifyWarn);

  auto reply = NewReply<entity::ShotListInfo>();
  auto start = std::chrono::steady_clock::now();
  EmitQuestion(nullptr, "Mqtt", kAsk, entity::Target{3}, reply);
  auto answer = reply->Wait(0ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(entity::Encode(*answer), entity::Encode(entity::ShotListInfo{}));

  std::ifstream in(util::GetSystemDataDirFullPath("Volara Bus Test", {"AppLog", "applog.log"}));
  std::vector<std::pair<std::string, std::string>> lines;
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["level"], "error");
    EXPECT_EQ(j["message"], "Application context is null.");
    lines.emplace_back(j["EventType"], j["EventName"]);
  }
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{{"Score", "ConfirmedLatestShot"},
                                                                     {"Mqtt", "ReceivedEventScore"},
                                                                     {"Notification", "Notify"},
                                                                     {"Mqtt", "RequestShotList"}}));
}

TEST(Bus, ADescriptorOfTheSameNameAndAnotherTypeNeverReachesASubscriber) {
  Context ctx;
  constexpr Event<entity::Target> kAsTarget{"Shared"};
  constexpr Event<std::string> kAsText{"Shared"};
  std::mutex mu;  // guards seen: the two subscribers run on strands of their own
  std::vector<std::string> seen;
  ctx.bus.Subscribe(kAsTarget, [&](const entity::Target& t) {
    std::lock_guard lock(mu);
    seen.push_back("target " + std::to_string(t.TNum));
  });
  ctx.bus.Subscribe(kAsText, [&](const std::string& s) {
    std::lock_guard lock(mu);
    seen.push_back("text " + s);
  });
  ctx.bus.Emit(kAsText, "a");
  ctx.bus.Emit(kAsTarget, entity::Target{7});
  ctx.bus.Flush();
  std::lock_guard lock(mu);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"target 7", "text a"}));
}

TEST(Bus, AThrowingHandlerDoesNotStopLaterEvents) {
  Context ctx;
  std::atomic<int> seen{0};
  ctx.bus.Subscribe(kChanged, [&](const entity::Target& t) {
    ++seen;
    if (t.TNum == 1) throw std::runtime_error("boom");
    if (t.TNum == 2) throw 42;
  });
  for (uint64_t i = 1; i <= 3; ++i) ctx.bus.Emit(kChanged, entity::Target{i});
  ctx.bus.Flush();
  EXPECT_EQ(seen.load(), 3);
}

TEST(Bus, NotifyReachesTheFrontEndWithItsKeys) {
  Context ctx;
  std::string got;
  ctx.bus.SetFrontendSink(
      [&](const std::string& name, const Json& payload) { got = name + " " + payload.dump(); });
  EmitNotify(&ctx, "接続しました", kNotifySuccess);
  ctx.bus.Flush();
  EXPECT_EQ(got, R"(Notify {"text":"接続しました","notificationType":"success"})");
}

// With no front end listening, events are not encoded for it; once one listens it gets the next ones.
TEST(Bus, FrontEndSinkSkipsEventsWhileNobodyListens) {
  Context ctx;
  std::atomic<bool> listening = false;
  std::atomic<int> encoded = 0;
  std::vector<uint64_t> got;  // written on the sink's executor, read after Flush
  ctx.bus.SetFrontendSink([&](const std::string&, const Json& payload) { got.push_back(payload["tNum"]); },
                          [&] { return listening.load(); });
  ctx.bus.Subscribe(kChanged, [&](const entity::Target&) { ++encoded; });
  ctx.bus.Emit(kChanged, entity::Target{1});
  listening = true;
  ctx.bus.Emit(kChanged, entity::Target{2});
  ctx.bus.Flush();
  EXPECT_EQ(got, std::vector<uint64_t>{2});
  EXPECT_EQ(encoded.load(), 2);  // backend subscribers get every event regardless
}

}  // namespace
}  // namespace volara::bus

namespace volara::bus {
namespace {

using namespace std::chrono_literals;

// Four emitters race on one name; each of many subscribers must see every emitter's events in that
// emitter's order, and all subscribers must see the one global order the bus queued them in.
TEST(BusStrands, EverySubscriberSeesOneOrderUnderConcurrentEmitters) {
  Context ctx;
  constexpr int kSubscribers = 40, kEmitters = 4, kEach = 500;
  std::vector<std::vector<uint64_t>> seen(kSubscribers);  // each written only by its own strand
  for (int s = 0; s < kSubscribers; ++s)
    ctx.bus.Subscribe(kShot, [&seen, s](const entity::ConfirmedShot& shot) {
      seen[s].push_back(shot.TNum * 100000 + shot.MShotNum);
    });
  std::vector<std::thread> emitters;
  for (uint64_t e = 1; e <= kEmitters; ++e)
    emitters.emplace_back([&ctx, e] {
      for (uint64_t i = 1; i <= kEach; ++i) {
        entity::ConfirmedShot shot;
        shot.TNum = e;
        shot.MShotNum = i;
        ctx.bus.Emit(kShot, shot);
      }
    });
  for (auto& t : emitters) t.join();
  ctx.bus.Flush();

  for (int s = 0; s < kSubscribers; ++s) {
    ASSERT_EQ(seen[s].size(), size_t{kEmitters * kEach}) << "subscriber " << s;
    EXPECT_EQ(seen[s], seen[0]) << "subscriber " << s << " saw another order";
    std::vector<uint64_t> last(kEmitters + 1, 0);
    for (uint64_t v : seen[s]) {
      uint64_t e = v / 100000, i = v % 100000;
      ASSERT_EQ(i, last[e] + 1) << "subscriber " << s << ", emitter " << e;
      last[e] = i;
    }
  }
  // Forty subscribers, and still only the pool's few threads (and its watcher).
  EXPECT_LE(ctx.bus.Threads(), ExecutorPool::Limits{}.max_threads + 1);
}

// Subscribers that block (longer than the whole test's patience for the others) do not hold up the rest:
// while two of them sit in a long handler, every other subscriber keeps receiving events at once.
TEST(BusStrands, BlockedSubscribersDoNotHoldUpTheOthers) {
  Context ctx;
  std::mutex mu;  // guards release, fast_seen
  std::condition_variable cv;
  bool release = false;
  std::vector<uint64_t> fast_seen;
  std::atomic<int> blocked{0};
  for (int b = 0; b < 3; ++b)
    ctx.bus.Subscribe(kShot, [&](const entity::ConfirmedShot&) {
      ++blocked;
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return release; });
    });
  for (int f = 0; f < 5; ++f)
    ctx.bus.Subscribe(kShot, [&](const entity::ConfirmedShot& s) {
      std::lock_guard lock(mu);
      fast_seen.push_back(s.MShotNum);
      cv.notify_all();
    });

  // One event at a time: the next only once every fast subscriber has the previous one, so a fast
  // subscriber stuck behind a blocked one would stop the loop (and the test would time out).
  for (uint64_t i = 1; i <= 20; ++i) {
    entity::ConfirmedShot s;
    s.MShotNum = i;
    ctx.bus.Emit(kShot, s);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return fast_seen.size() == 5 * i; })) << "event " << i;
  }
  EXPECT_EQ(blocked.load(), 3);
  EXPECT_LE(ctx.bus.Threads(), ExecutorPool::Limits{}.max_threads + 1);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ctx.bus.Flush();
}

// A subscriber with a long queue of work takes turns with the others: an event for an idle subscriber,
// emitted behind thousands for a busy one, is handled long before the busy one is through.
TEST(BusStrands, ABusySubscriberDoesNotStarveTheOthers) {
  Bus bus(ExecutorPool::Limits{1, 1});  // one thread: turns are the only way the others get in
  std::atomic<int> busy_done{0};
  std::atomic<int> busy_done_when_other_ran{-1};
  bus.Subscribe(kBusy, [&](const entity::ConfirmedShot&) {
    std::this_thread::sleep_for(200us);
    ++busy_done;
  });
  bus.Subscribe(kOther, [&](const entity::ConfirmedShot&) { busy_done_when_other_ran = busy_done.load(); });
  for (int i = 0; i < 2000; ++i) bus.Emit(kBusy, entity::ConfirmedShot{});
  const int done_at_emit = busy_done.load();
  bus.Emit(kOther, entity::ConfirmedShot{});
  bus.Flush();
  EXPECT_EQ(busy_done.load(), 2000);
  // At most the busy one's batch under way and one more turn before the other's.
  EXPECT_GE(busy_done_when_other_ran.load(), done_at_emit);
  EXPECT_LE(busy_done_when_other_ran.load() - done_at_emit, 32);
  EXPECT_EQ(bus.Threads(), 1u);
}

}  // namespace
}  // namespace volara::bus
