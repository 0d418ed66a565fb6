#include "common/bus/bus.h"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(Bus, SlowSubscriberSeesEveryEventInOrderWithoutHoldingUpTheEmitter) {
  Context ctx;
  std::mutex mu;  // guards slow, fast, sink
  std::vector<uint64_t> slow, fast;
  std::vector<std::string> sink;
  ctx.bus.Subscribe<entity::ConfirmedShot>("ConfirmedLatestShot", [&](const entity::ConfirmedShot& s) {
    if (s.MShotNum == 1) std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mu);
    slow.push_back(s.MShotNum);
  });
  ctx.bus.Subscribe<entity::ConfirmedShot>("ConfirmedLatestShot", [&](const entity::ConfirmedShot& s) {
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
    EmitChecked(&ctx, "Score", "ConfirmedLatestShot", s);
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
  std::mutex mu;  // guards seen, lone
  std::vector<std::string> seen;
  std::vector<std::string> lone;
  const auto group = ctx.bus.NewGroup();
  ctx.bus.Subscribe<entity::Target>(
      "First",
      [&](const entity::Target& t) {
        std::this_thread::sleep_for(200ms);
        std::lock_guard lock(mu);
        seen.push_back("First:" + std::to_string(t.TNum));
      },
      group);
  ctx.bus.Subscribe<entity::Target>(
      "Second",
      [&](const entity::Target& t) {
        std::lock_guard lock(mu);
        seen.push_back("Second:" + std::to_string(t.TNum));
      },
      group);
  ctx.bus.Subscribe<entity::Target>("Second", [&](const entity::Target& t) {
    std::lock_guard lock(mu);
    lone.push_back("Second:" + std::to_string(t.TNum));
  });

  ctx.bus.Emit("First", entity::Target{.TNum = 1});
  ctx.bus.Emit("Second", entity::Target{.TNum = 2});
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen.empty());  // the group is still on its first event
    EXPECT_EQ(lone, std::vector<std::string>{"Second:2"});
  }
  ctx.bus.Flush();
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"First:1", "Second:2"}));
}

TEST(Bus, QuestionIsAnsweredOnceAndTheFrontEndSeesOnlyTheRequest) {
  Context ctx;
  using Ask = Question<entity::Target, entity::ShotListInfo>;
  ctx.bus.Subscribe<Ask>("RequestShotList", [](const Ask& q) {
    entity::ShotListInfo info;
    info.AllShots = q.request.TNum * 10;
    q.reply->Answer(info);
    q.reply->Answer(entity::ShotListInfo{});  // too late, dropped
  });
  Json seen;
  ctx.bus.SetFrontendSink([&](const std::string&, const Json& payload) { seen = payload; });
  auto reply = NewReply<entity::ShotListInfo>();
  EmitQuestion(&ctx, "Score", "RequestShotList", entity::Target{4}, reply);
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

  EmitChecked(nullptr, "Score", "ConfirmedLatestShot", entity::ConfirmedShot{});
  HandleChecked<entity::EventScore>(nullptr, "Mqtt", "ReceivedEventScore", [](const entity::EventScore&) {});
  EmitNotify(nullptr, "通知", kNotifyWarn);

  auto reply = NewReply<entity::ShotListInfo>();
  auto start = std::chrono::steady_clock::now();
  EmitQuestion(nullptr, "Mqtt", "RequestShotList", entity::Target{3}, reply);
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

TEST(Bus, AThrowingHandlerDoesNotStopLaterEvents) {
  Context ctx;
  std::atomic<int> seen{0};
  ctx.bus.Subscribe<entity::Target>("Changed", [&](const entity::Target& t) {
    ++seen;
    if (t.TNum == 1) throw std::runtime_error("boom");
    if (t.TNum == 2) throw 42;
  });
  for (uint64_t i = 1; i <= 3; ++i) ctx.bus.Emit("Changed", entity::Target{i});
  ctx.bus.Flush();
  EXPECT_EQ(seen.load(), 3);
}

TEST(Bus, NotifyReachesTheFrontEndWithItsKeys) {
  Context ctx;
  std::string got;
  ctx.bus.SetFrontendSink([&](const std::string& name, const Json& payload) { got = name + " " + payload.dump(); });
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
  ctx.bus.Subscribe<entity::Target>("Changed", [&](const entity::Target&) { ++encoded; });
  ctx.bus.Emit("Changed", entity::Target{1});
  listening = true;
  ctx.bus.Emit("Changed", entity::Target{2});
  ctx.bus.Flush();
  EXPECT_EQ(got, std::vector<uint64_t>{2});
  EXPECT_EQ(encoded.load(), 2);  // backend subscribers get every event regardless
}

}  // namespace
}  // namespace volara::bus
