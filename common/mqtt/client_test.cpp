/*
 * Drives the client handle through its free functions and checks what a second, raw peer receives,
 * what the callbacks and handlers record, and what is written to the log. The id and refusal tests
 * need no broker, the ClientTest cases use the fixture's broker_, and the rest start their own
 * BrokerProcess or a bare listening socket. Callbacks and handlers run on the client's own tasks,
 * so state they share with the test body is atomic or held under a mutex, and the body polls it
 * with WaitUntil. Callbacks go into the config before NewClient, and Connect comes after that.
 */
#include "common/mqtt/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <tuple>

#include "common/entity/entity.h"
#include "common/mqtt/test_names.h"
#include "common/testing/broker_fixture.h"

namespace volara::mqtt {
namespace {

using volara::testing::BrokerProcess;
using volara::testing::BrokerTest;
using volara::testing::FreeLoopbackPort;
using volara::testing::SandboxedTest;

TEST(ClientIdTest, NamesTheKindAndLaneNumber) {
  // The lane number is padded to three digits but never cut: 5 becomes 005 and 1000 stays 1000.
  // The control case passes 5 as well and must leave it out of the id. The patterns allow 0 or up
  // to six digits without a leading zero, so 999999 would match them; the upper bound needs its
  // own check below.
  const std::tuple<ClientType, uint64_t, const char*> cases[] = {
      {kClientLane, 5, R"(lane-005-(0|[1-9][0-9]{0,5}))"},
      {kClientLane, 12, R"(lane-012-(0|[1-9][0-9]{0,5}))"},
      {kClientLane, 1000, R"(lane-1000-(0|[1-9][0-9]{0,5}))"},
      {kClientControl, 5, R"(control-(0|[1-9][0-9]{0,5}))"},
      {kClientView, 0, R"(view-(0|[1-9][0-9]{0,5}))"},
  };
  for (const auto& [type, t_num, pattern] : cases) {
    // The tail is random, so each kind is drawn several times. regex_match must cover the whole
    // id, which means stray text at either end fails too.
    for (int i = 0; i < 20; ++i) {
      std::string id = NewRandomClientId(type, t_num);
      EXPECT_TRUE(std::regex_match(id, std::regex(pattern))) << id;
    }
  }
  // The bound is inclusive: 999998 may be drawn, 999999 may not.
  for (int i = 0; i < 10000; ++i) ASSERT_LE(RandomBelow999999(), 999998u);
}

TEST(ClientIdTest, EveryNewClientDrawsAFreshId) {
  // Port 1 is never dialled, since Connect is not called; it only has to show up in the address.
  auto cfg = LocalConfig(1, kClientLane, 7);
  Client a = NewClient(cfg);
  Client b = NewClient(cfg);
  EXPECT_TRUE(GetClientId(a).starts_with("lane-007-"));
  // Two independent draws can coincide, with a chance of about one in a million.
  EXPECT_NE(GetClientId(a), GetClientId(b));
  // Copying a handle shares the client behind it, so no new id may be drawn.
  Client copy = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is what is checked
  EXPECT_EQ(GetClientId(copy), GetClientId(a));
  EXPECT_EQ(BrokerAddress(a), "mqtt://127.0.0.1:1");  // an empty protocol is plain mqtt
}

TEST_F(SandboxedTest, OperationsWithoutConnectionFailAsValues) {
  LogCapture log;
  // The first handle is empty, with a null impl_; the second has a client that was never told to
  // connect. Both must refuse with the same error value instead of throwing or crashing.
  for (const Client& c : {Client(), NewClient(LocalConfig(FreeLoopbackPort()))}) {
    auto pub = Publish(c, "lane/monitor/1/target-info", 0, false, std::string("x"));
    ASSERT_FALSE(pub.has_value());
    EXPECT_EQ(pub.error().message(), "mqtt client is not connected");
    auto sub = Subscribe(c, "lane/monitor/1/target-info", 0, [](const Message&) {});
    ASSERT_FALSE(sub.has_value());
    EXPECT_EQ(sub.error().message(), "mqtt client is not connected");
    // Unsubscribe and Disconnect return nothing, so the check here is that they come back on
    // either kind of handle.
    Unsubscribe(c, "lane/monitor/1/target-info");
    EXPECT_FALSE(IsConnected(c));
    Disconnect(c);
  }
  // One capture spans both passes of the loop, hence two lines: one per handle.
  auto not_published = log.Lines("Mqtt message is not published.");
  ASSERT_EQ(not_published.size(), 2u);
  EXPECT_EQ(not_published[0]["Reason"], "NoConnection");
  EXPECT_EQ(not_published[0]["Topic"], "lane/monitor/1/target-info");
  auto not_subscribed = log.Lines("Mqtt message is not subscribed.");
  ASSERT_EQ(not_subscribed.size(), 2u);
  EXPECT_EQ(not_subscribed[0]["level"], "error");
  // The unsubscribe line carries the full wire topic, while the refused publish above logs the
  // topic as the caller gave it. Anyone filtering the log by topic has to allow for both forms.
  EXPECT_EQ(log.Lines("Mqtt message is unsubscribed.")[0]["Topic"], "volara/v2/lane/monitor/1/target-info");
}

class ClientTest : public BrokerTest {};

TEST_F(ClientTest, PayloadsTravelUnderTheTopicRootInTheirEncoding) {
  LogCapture log;
  // The peer subscribes before anything is published. The messages are not retained, so a later
  // subscription would miss them.
  RawPeer peer(broker_.Port());
  ASSERT_TRUE(peer.Subscribe("volara/v2/#"));
  Client c = ConnectedClient(LocalConfig(broker_.Port()));
  ASSERT_TRUE(c.Valid());

  entity::Target record;
  record.TNum = 3;
  // The zero byte and 0xff show that bytes pass through unchanged: handled as a C string, this
  // payload would end before its second byte.
  const std::vector<uint8_t> bytes = {0, 1, 0xff};
  // These four calls take different branches of Publish: text, byte vector, shared record and
  // plain JSON. The id is 0 for the first because MQTT gives packet ids only to QoS 1 and 2.
  EXPECT_EQ(Publish(c, "t/text", 0, false, "abc").value(), 0);
  EXPECT_GT(Publish(c, "t/bytes", 1, false, bytes).value(), 0);
  EXPECT_GT(Publish(c, "t/record", 2, false, record).value(), 0);
  EXPECT_TRUE(Publish(c, "t/json", 1, false, nlohmann::json{{"a", 1}}).has_value());

  // The string is not valid UTF-8, so dump() throws. Publish catches that and returns
  // RefusePayload's error, and nothing goes out.
  auto bad = Publish(c, "t/bad", 1, false, nlohmann::json("\xff\xfe"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().message().empty());

  // The length 3 is passed explicitly because a std::string built from the pointer alone would
  // stop at the leading zero and be empty.
  const std::pair<const char*, std::string> expected[] = {
      {"volara/v2/t/text", "abc"},
      {"volara/v2/t/bytes", std::string("\0\1\xff", 3)},
      {"volara/v2/t/record", R"({"tNum":3})"},
      {"volara/v2/t/json", R"({"a":1})"},
  };
  for (const auto& [topic, payload] : expected) {
    auto got = peer.WaitFor(topic);
    ASSERT_TRUE(got) << topic;
    EXPECT_EQ(got->payload, payload) << topic;
  }
  auto refused = log.Lines("Mqtt message is not published.");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["Reason"], "UnsupportPayload");
  EXPECT_EQ(refused[0]["Topic"], "t/bad");

  // Lines are in call order, so index 2 is the record sent at QoS 2. The topic is logged with the
  // root in front, unlike in the refusal above.
  auto published = log.Lines("Mqtt message is published.");
  ASSERT_GE(published.size(), 3u);
  EXPECT_EQ(published[2]["Topic"], "volara/v2/t/record");
  EXPECT_EQ(published[2]["QoS"], 2);
  EXPECT_EQ(published[2]["Retain"], false);
  EXPECT_GT(published[2]["MesId"].get<int>(), 0);
  Disconnect(c);
}

TEST_F(ClientTest, HandlersRunOneAtATimeInArrivalOrder) {
  LogCapture log;
  Client c = ConnectedClient(LocalConfig(broker_.Port()));
  ASSERT_TRUE(c.Valid());
  std::mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  auto record = [&](const Message& m) {
    // fetch_add returns the count before this call, so anything but 0 means another handler is
    // still inside.
    if (running.fetch_add(1) != 0) overlapped = true;
    // Holding the handler open widens the window in which an overlap would show and lets messages
    // pile up behind it.
    std::this_thread::sleep_for(100us);
    {
      std::lock_guard lock(mu);
      seen.push_back(m.Topic + "=" + m.Payload);
    }
    running.fetch_sub(1);
  };
  ASSERT_TRUE(Subscribe(c, "order/+", 1, record));
  ASSERT_TRUE(Subscribe(c, "order/exact", 1, record));  // a message may match two subscriptions
  // The peer publishes over another connection, so nothing orders its messages after these
  // subscriptions. Without this wait the first ones could reach the broker too early and be
  // missed.
  ASSERT_TRUE(SyncSubscriptions(c));

  RawPeer peer(broker_.Port());
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(peer.Publish("volara/v2/order/n", std::to_string(i), 1));
  ASSERT_TRUE(peer.Publish("volara/v2/order/exact", "end", 1));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    // 300 numbered messages match only order/+, and the final one matches both subscriptions and
    // is handled twice: 302 entries.
    return seen.size() == kCount + 2;
  }));
  EXPECT_FALSE(overlapped);
  // All expected entries are stored by now, so seen is read without the mutex. The topics are
  // relative, as the root is taken off before the handler runs.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], "order/n=" + std::to_string(i));
  EXPECT_EQ(seen[kCount], "order/exact=end");

  auto received = log.Lines("Mqtt message is received.");
  // Other topics are logged as received too, the final order/exact among them, so the lines are
  // narrowed to one topic before the first is examined.
  std::erase_if(received, [](const auto& j) { return j["Topic"] != "volara/v2/order/n"; });
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0]["Topic"], "volara/v2/order/n");
  EXPECT_EQ(received[0]["QoS"], 1);
  EXPECT_EQ(received[0]["Retain"], false);
  EXPECT_TRUE(received[0].contains("MesId"));

  // After unsubscribing, the handler is not called again.
  Unsubscribe(c, "order/+");
  Unsubscribe(c, "order/exact");
  // The first sync lets the unsubscriptions take effect before the peer publishes. The one after
  // the publish gives a message delivered by mistake time to arrive; otherwise the count could
  // look right merely because it was read too soon.
  ASSERT_TRUE(SyncSubscriptions(c));
  ASSERT_TRUE(peer.Publish("volara/v2/order/n", "late", 1));
  ASSERT_TRUE(SyncSubscriptions(c));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.size(), kCount + 2u);
  }
  Disconnect(c);
}

// The broker dies and comes back on the same port: the client reports every attempt, reconnects by
// itself, runs OnConnect again, has lost its old subscriptions and never sends what was published
// while it was down.
TEST_F(ClientTest, ReconnectsAfterTheBrokerDiesAndForgetsTheGap) {
  std::mutex mu;
  std::vector<std::string> events;
  // Called from the client's callbacks while the test body reads through count, so both take the
  // mutex.
  auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  auto count = [&](const std::string& e) {
    std::lock_guard lock(mu);
    return std::count(events.begin(), events.end(), e);
  };
  auto cfg = LocalConfig(broker_.Port(), kClientLane, 4);
  cfg.OnAttempt = [&] { note("attempt"); };
  cfg.OnConnect = [&] { note("connect"); };
  // A loss without a reason gets a different name, so the wait for one "lost" below would time out
  // and fail.
  cfg.OnLost = [&](const std::string& e) { note(e.empty() ? "lost-without-reason" : "lost"); };
  Client c = NewClient(cfg);
  Connect(c);
  ASSERT_TRUE(WaitUntil([&] { return count("connect") == 1; }));

  std::atomic<int> old_handler{0};
  ASSERT_TRUE(Subscribe(c, "before/loss", 1, [&](const Message&) { ++old_handler; }));
  ASSERT_TRUE(SyncSubscriptions(c));

  broker_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return count("lost") == 1; }));
  EXPECT_FALSE(IsConnected(c));
  auto gap = Publish(c, "gap/message", 1, false, std::string("published while down"));
  ASSERT_FALSE(gap.has_value());
  EXPECT_EQ(gap.error().message(), kErrNotConnected);
  // The broker stays down until this attempt is announced, so the client has begun reconnecting
  // before there is a new broker to find.
  ASSERT_TRUE(WaitUntil([&] { return count("attempt") >= 2; }));  // the immediate reconnection attempt

  ASSERT_TRUE(broker_.Start());
  ASSERT_TRUE(WaitUntil([&] { return count("connect") == 2; }, 15s));
  ASSERT_TRUE(IsConnected(c));
  {
    std::lock_guard lock(mu);
    // The shortest run is attempt, connect, lost, attempt, connect. Further failed attempts may
    // fall in between, so only the first four and last two events are fixed.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], "attempt");
    EXPECT_EQ(events[1], "connect");
    EXPECT_EQ(events[2], "lost");
    EXPECT_EQ(events[3], "attempt");
    EXPECT_EQ(events.back(), "connect");
    EXPECT_EQ(events[events.size() - 2], "attempt");
  }

  RawPeer peer(broker_.Port());
  ASSERT_TRUE(peer.Subscribe("volara/v2/#"));
  ASSERT_TRUE(peer.Publish("volara/v2/before/loss", "x", 1));
  // The marker is sent after the refused message on the same client. Had that one been queued, it
  // would have gone out first, so once the marker is at the peer its absence is meaningful.
  ASSERT_TRUE(Publish(c, "gap/marker", 1, false, std::string("after")));
  ASSERT_TRUE(peer.WaitFor("volara/v2/gap/marker"));
  for (const auto& m : peer.Messages()) EXPECT_NE(m.topic, "volara/v2/gap/message");
  EXPECT_EQ(old_handler.load(), 0);  // the old subscription is gone ...

  ASSERT_TRUE(Subscribe(c, "before/loss", 1, [&](const Message&) { ++old_handler; }));  // ... until remade
  ASSERT_TRUE(SyncSubscriptions(c));
  ASSERT_TRUE(peer.Publish("volara/v2/before/loss", "y", 1));
  EXPECT_TRUE(WaitUntil([&] { return old_handler.load() == 1; }));

  Disconnect(c);
  EXPECT_FALSE(IsConnected(c));
  // Counted after Disconnect, so any later rise comes from a client that should be finished.
  auto attempts = count("attempt");
  broker_.Kill();
  ASSERT_TRUE(broker_.Start());
  // After a loss the client reconnects at once, so 300 ms is enough for such an attempt to be
  // counted.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("attempt"), attempts);  // a disconnected client never comes back
  EXPECT_FALSE(IsConnected(c));
}

// A command that must be at the broker before the next one goes: the call returns once the broker has
// acknowledged it, at every QoS, and says so when there is no broker to do it.
TEST_F(ClientTest, PublishAcknowledgedReturnsOnceTheBrokerHasTheMessage) {
  RawPeer peer(broker_.Port());
  ASSERT_TRUE(peer.Subscribe("volara/v2/acked/#"));
  Client c = ConnectedClient(LocalConfig(broker_.Port()));
  ASSERT_TRUE(c.Valid());
  for (uint8_t qos : {0, 1, 2}) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(qos));
    const std::string topic = "acked/" + std::to_string(qos);
    ASSERT_TRUE(PublishAcknowledged(c, topic, qos, "x", 5s));
    EXPECT_TRUE(peer.WaitFor("volara/v2/" + topic));
  }
  broker_.Kill();
  // The client notices the loss only after a moment. Publishing before that could end in another
  // error than the one expected below.
  ASSERT_TRUE(WaitUntil([&] { return !IsConnected(c); }));
  auto refused = PublishAcknowledged(c, "acked/down", 1, "x", 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kErrNotConnected);
  Disconnect(c);
  EXPECT_EQ(PublishAcknowledged(Client(), "acked/none", 1, "x", 5s).error().message(), kErrNotConnected);
}

// A long outage does not slow the client down: while the broker is away it tries every 1 to 2 s,
// so it is back within 2 s of the broker however long the broker was gone.
TEST_F(ClientTest, RetriesEveryOneToTwoSecondsAndIsBackWithinTwoSecondsOfTheBroker) {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::mutex mu;
  std::vector<TimePoint> attempts;
  std::optional<TimePoint> lost_at, back_at;
  auto cfg = LocalConfig(broker_.Port(), kClientView);
  cfg.OnAttempt = [&] {
    std::lock_guard lock(mu);
    // The initial connection is left out, so attempts[0] is the immediate try after the loss and
    // the paced ones follow.
    if (lost_at) attempts.push_back(std::chrono::steady_clock::now());
  };
  cfg.OnLost = [&](const std::string&) {
    std::lock_guard lock(mu);
    lost_at = std::chrono::steady_clock::now();
  };
  std::atomic<int> connects{0};
  cfg.OnConnect = [&] {
    {
      std::lock_guard lock(mu);
      if (lost_at) back_at = std::chrono::steady_clock::now();
    }
    // Counted last, after back_at is stored: once the test body sees 2 connections, the time is
    // there to read.
    ++connects;
  };
  Client c = NewClient(cfg);
  Connect(c);
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 1; }));

  broker_.Kill();
  // The immediate attempt and five paced ones: a doubling back-off would need 15 s for these.
  constexpr size_t kAttempts = 6;
  // At the slowest pace this takes about 10 s, five pauses of 2 s, so 15 s leaves room for a busy
  // machine.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return attempts.size() >= kAttempts;
      },
      15s));
  ASSERT_TRUE(broker_.Start());
  // Taken once Start has returned, so the broker's own start-up is not charged to the client.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return connects.load() == 2; }, 10s));

  std::lock_guard lock(mu);
  std::vector<std::chrono::milliseconds> pauses;
  // Six attempts give five pauses. Attempts beyond the sixth are ignored, as their number depends
  // on timing.
  for (size_t i = 1; i < kAttempts; ++i)
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - attempts[i - 1]));
  for (auto pause : pauses) {
    EXPECT_GE(pause, 1000ms);
    EXPECT_LE(pause, 2500ms);  // 2 s at most, plus a refused attempt on a busy machine
  }
  ASSERT_TRUE(back_at.has_value());
  EXPECT_LE(*back_at - started, 2500ms);
  Disconnect(c);
}

// Without a broker the first connection is retried every 2 s until one appears.
TEST_F(SandboxedTest, FirstConnectionIsRetriedEveryTwoSeconds) {
  LogCapture log;
  // Built but not started: until Start is called it only supplies a port.
  BrokerProcess broker;
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> attempts;
  std::atomic<int> connects{0};
  auto cfg = LocalConfig(broker.Port());
  cfg.OnAttempt = [&] {
    std::lock_guard lock(mu);
    attempts.push_back(std::chrono::steady_clock::now());
  };
  cfg.OnConnect = [&] { ++connects; };
  Client c = NewClient(cfg);
  Connect(c);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return attempts.size() >= 2;
  }));
  {
    std::lock_guard lock(mu);
    auto gap = attempts[1] - attempts[0];
    // The nominal pause is 2 s; the margins allow for timer error below and a slow machine above.
    EXPECT_GE(gap, 1900ms);
    EXPECT_LE(gap, 3500ms);
  }
  auto error = log.Lines("MQTT Connection error.");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0]["level"], "error");
  EXPECT_FALSE(error[0].value("error", "").empty());

  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(WaitUntil([&] { return connects.load() == 1; }));
  Disconnect(c);
}

// A peer that takes the TCP connection but never answers in MQTT: the attempt gives up after 5 s.
TEST_F(SandboxedTest, SilentPeerAttemptTimesOutAfterFiveSeconds) {
  LogCapture log;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the zeroed struct, so the kernel picks a free port, which getsockname
  // reads back below.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // accept is never called. The kernel completes the TCP handshake from the backlog by itself, so
  // the client gets its connection and then waits in vain for the broker's CONNACK.
  ASSERT_EQ(listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  Client c = NewClient(LocalConfig(ntohs(addr.sin_port)));
  auto start = std::chrono::steady_clock::now();
  Connect(c);
  ASSERT_TRUE(log.WaitFor("MQTT Connection error.", 10s));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 6500ms);
  // The reason tells this case from a refused connection, which would also log an error, but at
  // once.
  EXPECT_EQ(log.Lines("MQTT Connection error.")[0]["error"], "connect timeout");
  EXPECT_FALSE(IsConnected(c));
  Disconnect(c);
  close(fd);
}

// Certificates made for the test by the openssl command: a CA, a broker certificate for the wrong
// name, one for 127.0.0.1, and a client certificate.
class TlsTest : public SandboxedTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because root_ is used right after it.
    SandboxedTest::SetUp();
    dir_ = root_ / "certs";
    std::filesystem::create_directories(dir_);
    std::string d = dir_.string();
    // One CA signs all three certificates, so the two broker certificates are equally trusted and
    // differ in the name they vouch for. Each has its own key, which the mismatched pair in the
    // last test relies on.
    std::string script =
        "set -e; cd '" + d +
        "'; "
        "K='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'; "
        "openssl req -x509 $K -keyout ca.key -out ca.crt -days 2 -subj '/CN=Volara Test CA'; "
        "for n in wrong right client; do "
        "  openssl req $K -keyout $n.key -out $n.csr -subj /CN=$n; done; "
        "echo 'subjectAltName=DNS:otherhost' > wrong.ext; "
        "echo 'subjectAltName=IP:127.0.0.1' > right.ext; "
        "echo 'extendedKeyUsage=clientAuth' > client.ext; "
        "for n in wrong right client; do "
        "  openssl x509 -req -in $n.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $n.crt -days 2 "
        "    -extfile $n.ext; done";
    // The parentheses make the redirection cover the whole script. With set -e the first failing
    // openssl command ends it with a non-zero status, and a fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
  }

  // require_certificate makes the broker demand a client certificate signed by the same CA, so an
  // accepted connection also shows that the client presented its own.
  std::string BrokerTls(const std::string& name) const {
    return "cafile " + (dir_ / "ca.crt").string() + "\ncertfile " + (dir_ / (name + ".crt")).string() +
           "\nkeyfile " + (dir_ / (name + ".key")).string() + "\nrequire_certificate true\n";
  }

  ClientConfig TlsConfig(int port) const {
    auto cfg = LocalConfig(port);
    cfg.Protocol = kProtocolMqtts;
    cfg.CurrentDir = dir_.string();  // relative paths below start here
    cfg.RootCertPath = "ca.crt";
    cfg.ClientCertPath = "client.crt";
    cfg.ClientKeyPath = "client.key";
    return cfg;
  }

  std::filesystem::path dir_;
};

TEST_F(TlsTest, BrokerMustProveTheHostName) {
  LogCapture log;
  BrokerProcess wrong(FreeLoopbackPort(), BrokerTls("wrong"));
  BrokerProcess right(FreeLoopbackPort(), BrokerTls("right"));
  ASSERT_TRUE(wrong.Start());
  ASSERT_TRUE(right.Start());

  std::atomic<int> wrong_connects{0};
  auto cfg = TlsConfig(wrong.Port());
  cfg.OnConnect = [&] { ++wrong_connects; };
  Client refused = NewClient(cfg);
  Connect(refused);
  ASSERT_TRUE(log.WaitFor("MQTT Connection error."));

  // Same settings apart from the port, so this success shows that the certificate files work and
  // that the other broker was turned down for its name.
  Client accepted = ConnectedClient(TlsConfig(right.Port()));
  ASSERT_TRUE(accepted.Valid()) << "the matching broker certificate must be accepted";

  EXPECT_EQ(wrong_connects.load(), 0);
  EXPECT_FALSE(IsConnected(refused));
  Disconnect(refused);
  Disconnect(accepted);
}

TEST_F(TlsTest, UnusableFilesAreLoggedAndTheClientIsStillBuilt) {
  // This file can be opened but holds no certificate; it must be reported just like a missing one.
  std::ofstream(dir_ / "empty.crt").close();
  struct Case {
    const char* root;
    const char* cert;
    const char* key;
    const char* message;
  };
  // A certificate without its key, or a key without its certificate, counts as unreadable. In the
  // last case both files can be read but the key belongs to another certificate, which has its own
  // message.
  const Case cases[] = {
      {"missing.crt", "", "", "Can't read Root CA file."},
      {"empty.crt", "", "", "Can't read Root CA file."},
      {"", "client.crt", "", "Can't read Client cert or key file."},
      {"", "", "client.key", "Can't read Client cert or key file."},
      {"ca.crt", "client.crt", "missing.key", "Can't read Client cert or key file."},
      {"", "client.crt", "right.key", "Client cert or key is invalid."},
  };
  for (const auto& tc : cases) {
    // A fresh capture for each case, so the single expected line cannot come from an earlier one.
    LogCapture log;
    auto cfg = TlsConfig(1);
    cfg.RootCertPath = tc.root;
    cfg.ClientCertPath = tc.cert;
    cfg.ClientKeyPath = tc.key;
    // Connect is never called: the files are read, and their problems logged, while the client is
    // being built.
    Client c = NewClient(cfg);
    EXPECT_TRUE(c.Valid());
    auto lines = log.Lines(tc.message);
    ASSERT_EQ(lines.size(), 1u) << tc.message << " " << tc.root << tc.cert << tc.key;
    EXPECT_EQ(lines[0]["level"], "error");
  }
}

}  // namespace
}  // namespace volara::mqtt
