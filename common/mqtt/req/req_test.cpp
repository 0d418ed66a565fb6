/*
 * Checks the question-and-answer layer between an asking client and a lane client, first as plain
 * topic and record text, then over a broker. The fixture connects both clients, and a test
 * registers handlers on the lane, waits until its subscriptions are live and only then asks.
 * Answers mostly come from separate threads, because a handler runs on the client's delivery task.
 * Raw MQTT peers stand beside the two clients to watch the topics or to play a foreign lane.
 */
#include "common/mqtt/req/req.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "common/mqtt/test_names.h"
#include "common/testing/broker_fixture.h"

namespace volara::mqtt::req {
namespace {

// The topics carry no "volara/v2/" root here; raw peers below have to add it themselves.
TEST(ReqTopicTest, NumbersAndIdsAreDecimal) {
  EXPECT_EQ(ResponseTopic(kKindShotList, 7, "4711"), "lane/req/7/shot-list/res/4711");
  EXPECT_EQ(RequestTopic(kKindShotLogList, 12, "0"), "lane/req/12/shot-log-list/req/0");
  // The id is inserted unchanged, so "+" yields the single-level wildcard filter on which a lane
  // hears questions with any id.
  EXPECT_EQ(RequestTopic(kKindEventScore, 3, "+"), "lane/req/3/event-score/req/+");
}

TEST(ReqRecordTest, NullContentReadsAsEmpty) {
  // A JSON null leaves the nested record at its defaults instead of failing the decoding, while
  // tNum beside it is still read.
  auto event = entity::Decode<ResponseEventParameter>(R"({"tNum":7,"event":null})");
  EXPECT_EQ(event.TNum, 7u);
  EXPECT_TRUE(event.Event.ECd.empty());
  auto logs = entity::Decode<ResponseShotLogListParameter>(R"({"tNum":7,"shotLogList":["a","b"]})");
  EXPECT_EQ(logs.ShotLogList, (std::vector<std::string>{"a", "b"}));
  // The text is compared exactly, so the field order and the absence of spaces count too.
  EXPECT_EQ(entity::Encode(ReqestShotLogParameter{7, "x"}), R"({"tNum":7,"logName":"x"})");
}

class ReqTest : public volara::testing::BrokerTest {
 protected:
  // The base is set up first, since both clients need the broker's port, and torn down last, after
  // they have disconnected.
  void SetUp() override {
    BrokerTest::SetUp();
    asker_ = ConnectedClient(LocalConfig(broker_.Port()));
    lane_ = ConnectedClient(LocalConfig(broker_.Port(), kClientLane, 7));
    // ConnectedClient gives back an empty handle when it cannot connect in time, so a failed
    // connection stops the test here.
    ASSERT_TRUE(asker_.Valid() && lane_.Valid());
  }
  void TearDown() override {
    Disconnect(asker_);
    Disconnect(lane_);
    BrokerTest::TearDown();
  }

  // The lane's components answer on a task of their own, as the bus would run them.
  template <class A>
  static void AnswerLater(bus::ReplyPtr<A> reply, A answer, std::chrono::milliseconds delay = 0ms) {
    // The thread owns copies of the reply and the answer, because the handler and its arguments
    // are gone by the time the delay ends.
    std::thread([reply, answer = std::move(answer), delay] {
      std::this_thread::sleep_for(delay);
      reply->Answer(answer);
    }).detach();
  }

  Client asker_;
  Client lane_;
};

TEST_F(ReqTest, EveryKindIsAnsweredOnItsResponseTopic) {
  RawPeer observer(broker_.Port());
  // Subscribed before anything is asked, so that the observer gets both the questions and the
  // answers of every kind.
  ASSERT_TRUE(observer.Subscribe("volara/v2/lane/req/#", 2));

  entity::ConfirmedShot shot;
  shot.SId = "S1";
  shot.CScore = 1000;
  ASSERT_TRUE(ListenRequestEvent(lane_, 7, [](const ReqestEventParameter& q, auto reply) {
    entity::Event e;
    e.ECd = "AR60";
    AnswerLater(reply, ResponseEventParameter{q.TNum, e});
  }));
  ASSERT_TRUE(ListenRequestEventScore(lane_, 7, [](const ReqestEventScoreParameter& q, auto reply) {
    entity::EventScore s;
    s.TNum = q.TNum;
    s.Total.CScore = 5230;
    AnswerLater(reply, ResponseEventScoreParameter{q.TNum, s});
  }));
  ASSERT_TRUE(ListenRequestShotList(lane_, 7, [shot](const ReqestShotListParameter& q, auto reply) {
    AnswerLater(reply, ResponseShotListParameter{q.TNum, {shot, shot}});
  }));
  ASSERT_TRUE(ListenRequestShotLogList(lane_, 7, [](const ReqestShotLogListParameter& q, auto reply) {
    AnswerLater(reply, ResponseShotLogListParameter{q.TNum, {"log-a", "log-b"}});
  }));
  ASSERT_TRUE(ListenRequestShotLog(lane_, 7, [shot](const ReqestShotLogParameter& q, auto reply) {
    // A log that does not exist is still answered, with nothing in it.
    AnswerLater(reply,
                ResponseShotLogParameter{
                    q.TNum, q.LogName == "log-a" ? std::vector{shot} : std::vector<entity::ConfirmedShot>{}});
  }));
  // A question published before the lane's subscriptions are live could miss its handler and end
  // in the 5 s time-out.
  ASSERT_TRUE(SyncSubscriptions(lane_));

  auto event = RequestEvent(asker_, {7});
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->ECd, "AR60");
  auto score = RequestEventScore(asker_, {7});
  ASSERT_TRUE(score) << score.error();
  EXPECT_EQ(score->Total.CScore, 5230u);
  auto shots = RequestShotList(asker_, {7});
  ASSERT_TRUE(shots) << shots.error();
  ASSERT_EQ(shots->size(), 2u);
  EXPECT_EQ((*shots)[0].SId, "S1");
  auto names = RequestShotLogList(asker_, {7});
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"log-a", "log-b"}));
  auto log = RequestShotLog(asker_, {7, "log-a"});
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->size(), 1u);
  auto missing = RequestShotLog(asker_, {7, "no-such-log"});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());

  // Each answer went back on the question's own id, both ways at QoS 2. The asker may have had
  // its answers before the observer got its copies.
  ASSERT_TRUE(WaitUntil([&] { return observer.Messages().size() >= 12; }));
  auto seen = observer.Messages();
  int questions = 0;
  for (const auto& m : seen) {
    // The search starts behind the lane number because "/req/" also occurs earlier in the topic.
    // In "volara/v2/lane/req/7/event/req/4711" it starts at 21 and finds 26; the first 26
    // characters, "/res/" and the rest from 31 give "volara/v2/lane/req/7/event/res/4711". An
    // answer topic has no second "/req/" and is skipped.
    auto pos = m.topic.find("/req/", std::string("volara/v2/lane/req/7/").size());
    if (pos == std::string::npos) continue;
    ++questions;
    EXPECT_EQ(m.qos, 2) << m.topic;
    std::string answer_topic = m.topic.substr(0, pos) + "/res/" + m.topic.substr(pos + 5);
    auto answer = observer.WaitFor(answer_topic);
    ASSERT_TRUE(answer) << answer_topic;
    EXPECT_EQ(answer->qos, 2) << answer_topic;
  }
  // Five kinds, with shot-log asked twice, make six questions; with their answers that is the 12
  // messages awaited above.
  EXPECT_EQ(questions, 6);
}

TEST_F(ReqTest, TwoQuestionsAtOnceGetTheirOwnAnswers) {
  // The first question is answered last, so a mix-up could not go unnoticed.
  ASSERT_TRUE(ListenRequestShotLog(lane_, 7, [](const ReqestShotLogParameter& q, auto reply) {
    entity::ConfirmedShot shot;
    // The log name comes back as the shot's id, which shows whose answer each asker received.
    shot.SId = q.LogName;
    AnswerLater(reply, ResponseShotLogParameter{q.TNum, {shot}}, q.LogName == "first" ? 300ms : 0ms);
  }));
  ASSERT_TRUE(SyncSubscriptions(lane_));
  // Each call blocks its caller, so both need a thread of their own; deferred tasks would run one
  // after the other at get().
  auto first = std::async(std::launch::async, [&] { return RequestShotLog(asker_, {7, "first"}); });
  auto second = std::async(std::launch::async, [&] { return RequestShotLog(asker_, {7, "second"}); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*a)[0].SId, "first");
  EXPECT_EQ((*b)[0].SId, "second");
}

TEST_F(ReqTest, AnEmptyAnswerIsStillAnAnswer) {
  // A lane that cannot ask its components answers at once with an empty record.
  ASSERT_TRUE(ListenRequestEventScore(lane_, 7, [](const ReqestEventScoreParameter&, auto reply) {
    reply->Answer(ResponseEventScoreParameter{});
  }));
  ASSERT_TRUE(SyncSubscriptions(lane_));
  auto start = std::chrono::steady_clock::now();
  auto score = RequestEventScore(asker_, {7});
  ASSERT_TRUE(score) << score.error();
  EXPECT_TRUE(score->Series.empty());
  // The bound lies well below the 5 s limit, so a slow path through the time-out would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(ReqTest, AskingWithoutConnectionFailsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // An empty handle makes the publication fail, and that error must come back without waiting out
  // the time limit.
  auto event = RequestEvent(Client(), {7});
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().message(), "mqtt client is not connected");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The lane's component is too slow: both sides give up after 5 s, and an answer that a foreign lane
// sends after 6 s is ignored by the asker, which has already returned.
TEST_F(ReqTest, LateAnswersAreDropped) {
  LogCapture log;
  RawPeer observer(broker_.Port());
  // Only answer topics are watched, so the message count at the end counts answers alone.
  ASSERT_TRUE(observer.Subscribe("volara/v2/lane/req/7/event/res/+", 2));

  // Carries the reply out of the handler, so the test can answer after the lane's time limit has
  // passed.
  std::promise<bus::ReplyPtr<ResponseEventParameter>> held;
  ASSERT_TRUE(ListenRequestEvent(
      lane_, 7, [&held](const ReqestEventParameter&, auto reply) { held.set_value(reply); }));
  ASSERT_TRUE(SyncSubscriptions(lane_));

  RawPeer late(broker_.Port(), "late-lane");
  std::atomic<bool> late_sent{false};
  std::thread late_answer;
  late.OnMessage([&](const testing::Received& m) {
    // The foreign lane learns the id from the last topic level, as in ".../event/req/4711", which
    // gives "4711".
    auto id = m.topic.substr(m.topic.rfind('/') + 1);
    // The hook runs on the peer's network thread, so the 6 s wait is moved to another one.
    late_answer = std::thread([&late, &late_sent, id] {
      std::this_thread::sleep_for(6s);
      late.Publish("volara/v2/" + ResponseTopic(kKindEvent, 7, id), R"({"tNum":7,"event":{"eCd":"LATE"}})",
                   2);
      late_sent = true;
    });
  });
  // The hook is already in place, so the question cannot arrive unnoticed.
  ASSERT_TRUE(late.Subscribe("volara/v2/lane/req/7/event/req/+", 2));

  auto start = std::chrono::steady_clock::now();
  auto event = RequestEvent(asker_, {7});
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().message(), "event request is timeout");
  EXPECT_GE(waited, 4900ms);
  // Staying below 6 s proves that the call ended by its own limit and not through the late answer.
  EXPECT_LT(waited, 5900ms);

  auto timeouts = log.Lines("Event request is timeout.");
  ASSERT_EQ(timeouts.size(), 1u);
  std::string request_topic = timeouts[0]["RequestTopic"];
  std::string response_topic = timeouts[0]["ResponseTopic"];
  EXPECT_TRUE(request_topic.starts_with("lane/req/7/event/req/"));
  EXPECT_EQ(response_topic, "lane/req/7/event/res/" + request_topic.substr(request_topic.rfind('/') + 1));

  ASSERT_TRUE(log.WaitFor("Event response is timeout.", 2s));
  // The lane logs its wildcard filter, not the topic of the single question.
  EXPECT_EQ(log.Lines("Event response is timeout.")[0]["RequestTopic"], "lane/req/7/event/req/+");
  // The lane's answer after its own time limit is dropped, not sent.
  auto reply = held.get_future().get();
  // True here does not mean sent; the message count below shows that nothing left the lane.
  EXPECT_TRUE(reply->Answer(ResponseEventParameter{7, {}}));

  ASSERT_TRUE(WaitUntil([&] { return late_sent.load(); }));
  late_answer.join();
  ASSERT_TRUE(observer.WaitFor("volara/v2/" + response_topic));  // the late answer did travel ...
  ASSERT_TRUE(SyncSubscriptions(asker_));                        // ... and found nobody waiting
  // A round trip on the lane's client gives a wrongly sent answer time to reach the broker before
  // the count.
  ASSERT_TRUE(SyncSubscriptions(lane_));
  EXPECT_EQ(observer.Messages().size(), 1u) << "only the foreign late answer, nothing from the lane";
  // Still one line, so the late answer did not set off a second time-out.
  EXPECT_EQ(log.Lines("Event request is timeout.").size(), 1u);
}

}  // namespace
}  // namespace volara::mqtt::req
