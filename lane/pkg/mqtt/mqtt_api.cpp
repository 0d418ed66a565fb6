/*
 * Links the lane's bus with the broker in both directions. Bus handlers keep a snapshot of the
 * lane in latest_ and clock_ and publish at once what cannot wait for the next beat; commands and
 * questions from the broker become bus events. Each Connect makes a Session with its own client
 * and publisher thread, and connection callbacks first ask IsCurrent, so a replaced session cannot
 * act for its successor. mu_ guards the snapshot, the status and the current session, while
 * session->mu guards the publisher's start and stop. Call SetContext, then InitHandler, before
 * Connect.
 */
#include "lane/pkg/mqtt/mqtt_api.h"

#include <chrono>
#include <optional>
#include <vector>

#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/ope/match_clock.h"
#include "common/mqtt/ope/ope.h"
#include "common/mqtt/req/req.h"
#include "common/util/logger.h"
#include "common/util/thread_name.h"
#include "lane/pkg/clock/clock_event.h"
#include "lane/pkg/mqtt/mqtt_event.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/target/target_event.h"

namespace volara::lane::mqttapi {

namespace monitor = mqtt::monitor;
namespace ope = mqtt::ope;
namespace req = mqtt::req;

namespace {
constexpr auto kPublishPeriod = std::chrono::seconds(1);
}

// Information published before the first mode event says sighting.
MqttApi::MqttApi() { latest_.Mode = entity::kModeSighting; }

MqttApi::~MqttApi() {
  // The program's context may already be gone: end quietly, without events.
  {
    util::MutexLock lock(leave_mu_);
    // Joined before the session is taken, because that thread may be running Disconnect on this
    // object.
    if (leave_thread_.joinable()) leave_thread_.join();
  }
  std::shared_ptr<Session> session;
  {
    util::MutexLock lock(mu_);
    session.swap(session_);
  }
  if (session) EndSession(session);
}

void MqttApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

void MqttApi::InitHandler() {
  if (ctx_ == nullptr) return;
  // One group: what the lane tells the range goes out in the order it happened. A shot fired right
  // after a change of event or shooter follows the information that names them, so a peer never has a
  // shot it cannot place (its start number and accuracy are in the lane's information).
  const auto group = ctx_->bus.NewGroup();
  target::HandleChangedTargetStatus(
      ctx_,
      [this](const entity::TargetConInfo& info) {
        util::MutexLock lock(mu_);
        latest_.ConStatus = info.Status;
      },
      group);
  target::HandleChangedTargetMode(
      ctx_,
      [this](const entity::TargetMode& mode) {
        util::MutexLock lock(mu_);
        latest_.Mode = mode;
      },
      group);
  target::HandleGeneratedTrajectories(
      ctx_,
      [this](const std::vector<entity::Trajectory>& points) {
        // Every point while the shooter aims, and exactly one more when aiming stops. A batch is one
        // hand-off to the network thread, however many points it carries.
        std::shared_ptr<Session> session;
        uint64_t t_num;
        // Points into the batch, so it is good only while this handler runs.
        std::vector<const entity::Trajectory*> send;
        {
          util::MutexLock lock(mu_);
          for (const auto& point : points) {
            // With latest_aiming_ false, a batch aiming yes, yes, no, no sends the first three.
            // The flag outlives the batch, so a stop that opens the next batch is still sent.
            if (point.Aiming || latest_aiming_) send.push_back(&point);
            latest_aiming_ = point.Aiming;
          }
          session = session_;
          t_num = latest_.TNum;
        }
        if (!session) return;
        for (const auto* point : send) {
          entity::Trajectory out = *point;
          out.TNum = t_num;
          monitor::PublishTrajectory(session->client, t_num, out);
        }
      },
      group);
  score::HandleResetEvent(
      ctx_,
      [this](const entity::Event& event) {
        {
          util::MutexLock lock(mu_);
          latest_.ECd = event.ECd;
          latest_.TargetType = event.Config.TargetType;
          latest_.Acc = event.Config.Acc;
        }
        // Called after the lock is released, because PublishTargetInfo takes mu_ itself.
        PublishTargetInfo();
      },
      group);
  score::HandleConfirmedLatestShot(
      ctx_,
      [this](const entity::ConfirmedShot& shot) {
        auto [session, t_num] = CurrentSession();
        if (session) monitor::PublishLatestShot(session->client, t_num, shot);
      },
      group);
  score::HandleConfirmedLatestEventScore(
      ctx_,
      [this](const entity::EventScore& score) {
        auto [session, t_num] = CurrentSession();
        if (!session) return;
        entity::EventScore out = score;
        out.TNum = t_num;
        monitor::PublishEventScore(session->client, t_num, out);
      },
      group);
  score::HandleConfirmedLatestShotList(
      ctx_,
      [this](const entity::ShotListInfo& list) {
        // The counts are only stored here; the next target information carries them.
        util::MutexLock lock(mu_);
        latest_.AllShots = list.AllShots;
        latest_.EnabledShots = list.EnabledShots;
        latest_.MShots = list.MShots;
        latest_.SShots = list.SShots;
      },
      group);
  score::HandleChangedShotDisabledStatus(
      ctx_,
      [this](const entity::ConfirmedShot& shot) {
        auto [session, t_num] = CurrentSession();
        if (session) monitor::PublishDisabledStatus(session->client, t_num, shot);
      },
      group);
  score::HandleRestoredLog(
      ctx_,
      [this](const entity::LogRestoredInfo& info) {
        std::shared_ptr<Session> session;
        uint64_t t_num = 0;
        {
          util::MutexLock lock(mu_);
          // Tested and stored under one lock. OnConnected sets the status before it collects
          // unsent_restored_, so a restore is either kept in time for that or published here, and
          // does not fall between the two. A later restore replaces one still waiting.
          if (status_ != "CONNECTED") {
            unsent_restored_ = info;
            return;
          }
          session = session_;
          t_num = latest_.TNum;
        }
        if (session) monitor::PublishLogRestored(session->client, t_num, entity::LogRestoredInfo{info.TNum});
      },
      group);
  score::HandleChangedReadyExtrashot(
      ctx_,
      [this](const bool& ready) {
        util::MutexLock lock(mu_);
        latest_.RdyEx = ready;
      },
      group);
  clock::HandleChangedMatchClock(
      ctx_,
      [this](const entity::MatchClock& c) {
        std::shared_ptr<Session> session;
        monitor::MatchClockInfo info;
        {
          util::MutexLock lock(mu_);
          // Copied field by field, because clock_ also holds LateShots, which comes from the other
          // clock event and must survive this one.
          clock_.Name = c.Name;
          clock_.State = c.State;
          clock_.Length = c.Length;
          clock_.EndTime = c.EndTime;
          clock_.Remaining = c.Remaining;
          clock_.TNum = latest_.TNum;
          session = session_;
          info = clock_;
        }
        // A running or paused clock goes out with every tick; the end of one is told once, now.
        if (session && !c.Active()) monitor::PublishMatchClock(session->client, info.TNum, info);
      },
      group);
  clock::HandleChangedLateShots(
      ctx_,
      [this](const std::vector<std::string>& ids) {
        util::MutexLock lock(mu_);
        // Not sent from here: the list goes out with the next clock message.
        clock_.LateShots = ids;
      },
      group);
  bus::HandleChecked(
      ctx_, kCategory, kRequestedChangeLaneConfig,
      [this](const ope::ChangeLaneConfigParameter& p) {
        {
          util::MutexLock lock(mu_);
          latest_.LName = p.LName;
          latest_.StartNum = p.StartNum;
          latest_.ShooterName = p.ShooterName;
          latest_.ShooterNation = p.ShooterNation;
          latest_.Relay = p.Relay;
        }
        PublishTargetInfo();
      },
      group);
}

// Both values are read under one lock, so a shot cannot go out through a new session with the old
// target number.
std::pair<std::shared_ptr<MqttApi::Session>, uint64_t> MqttApi::CurrentSession() {
  util::MutexLock lock(mu_);
  return {session_, latest_.TNum};
}

void MqttApi::Connect(uint64_t target_number, const std::string& protocol, const std::string& host,
                      uint64_t port, const std::string& user, const std::string& password,
                      const std::string& ca_path, const std::string& client_cert_path,
                      const std::string& client_key_path) {
  // The old publisher has ended and its client is disconnected before a new session exists. This
  // announces "DISCONNECTED" even on the first connect.
  Disconnect();

  auto session = std::make_shared<Session>();
  session->t_num = target_number;
  // The fallback serves the session's own record, used in the log line; the client gets the
  // protocol as it was passed.
  session->protocol = protocol.empty() ? "mqtt" : protocol;
  session->host = host;
  session->port = port;
  session->user = user;
  // The session holds the client and the client holds these callbacks, so a shared pointer in them
  // would form a cycle that keeps the session alive for good.
  std::weak_ptr<Session> weak = session;

  mqtt::ClientConfig cfg;
  cfg.ClientType = "lane";
  cfg.TNum = target_number;
  cfg.Protocol = protocol;
  cfg.Host = host;
  cfg.Port = port;
  cfg.User = user;
  cfg.Password = password;
  cfg.RootCertPath = ca_path;
  cfg.ClientCertPath = client_cert_path;
  cfg.ClientKeyPath = client_key_path;
  cfg.OnAttempt = [this, weak] {
    if (IsCurrent(weak)) SetStatus("CONNECTING");
  };
  cfg.OnConnect = [this, weak] {
    auto s = weak.lock();
    if (s && IsCurrent(weak)) OnConnected(s);
  };
  cfg.OnLost = [this, weak](const std::string& error) {
    if (!IsCurrent(weak)) return;
    VLOG_ERROR_E("MQTT broker connection error.", error);
    bus::EmitNotify(ctx_, "ブローカー接続エラー:" + error, bus::kNotifyError);
  };
  session->client = mqtt::NewClient(std::move(cfg));

  {
    // Made current before the client starts; otherwise its first OnAttempt and OnConnect could
    // fail IsCurrent and be dropped.
    util::MutexLock lock(mu_);
    session_ = session;
    latest_.TNum = target_number;
  }
  mqtt::Connect(session->client);
}

bool MqttApi::IsCurrent(const std::weak_ptr<Session>& weak) {
  auto s = weak.lock();
  util::MutexLock lock(mu_);
  // The null check matters: an expired session would otherwise equal an empty session_ after
  // Disconnect and pass as current.
  return s && s == session_;
}

void MqttApi::OnConnected(const std::shared_ptr<Session>& session) {
  const auto& client = session->client;
  const uint64_t n = session->t_num;
  // Runs on every connection, and carries the client id so that a lane already using this number
  // can tell the newcomer from itself and leave.
  monitor::PublishNewTargetSignal(client, n, entity::NewTargetSignal{n, mqtt::GetClientId(client)});
  Subscribe(session);
  {
    util::MutexLock lock(session->mu);
    // A reconnection finds the publisher already running. The stop test covers a connection that
    // completes while EndSession is at work: a thread started after that point would never be
    // joined.
    if (!session->publisher_started && !session->stop) {
      session->publisher_started = true;
      session->publisher = std::thread([this, session] { RunPublisher(session); });
    }
  }
  VLOG_INFO("Connected to mqtt broker.", {"Protocol", session->protocol}, {"Host", session->host},
            {"Port", session->port}, {"TargetNumber", n}, {"User", session->user});
  SetStatus("CONNECTED");
  std::optional<entity::LogRestoredInfo> restored;
  {
    // Has to follow SetStatus; the other way round, a restore stored in between would wait for the
    // next connection.
    util::MutexLock lock(mu_);
    restored.swap(unsent_restored_);
  }
  // The restored log carries this lane's own number: a resumed lane is addressed by no one yet.
  if (restored)
    monitor::PublishLogRestored(client, n, entity::LogRestoredInfo{restored->TNum != 0 ? restored->TNum : n});
}

void MqttApi::Subscribe(const std::shared_ptr<Session>& session) {
  const auto& c = session->client;
  const uint64_t n = session->t_num;
  // The command and question callbacks below use the context without this object, so it has to
  // stay valid for as long as the client can deliver.
  auto* ctx = ctx_;
  // The client logs a refused subscription, and the next connection subscribes again.
  (void)ope::ListenChangeDisabledStatus(
      c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedChangeDisabledStatus, p); });
  (void)ope::ListenChangeExtrashotStatus(
      c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedChangeExtrashotStatus, p); });
  (void)ope::ListenChangeEvent(c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedChangeEvent, p); });
  (void)ope::ListenChangeLaneConfig(
      c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedChangeLaneConfig, p); });
  (void)ope::ListenChangeTargetMode(
      c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedChangeTargetMode, p); });
  (void)ope::ListenInsertShotList(c, n,
                                  [ctx](const auto& p) { EmitRequested(ctx, kRequestedInsertShotList, p); });
  (void)ope::ListenInsertZero(c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedInsertZero, p); });
  (void)ope::ListenReadyExtrashot(c, n,
                                  [ctx](const auto& p) { EmitRequested(ctx, kRequestedReadyExtrashot, p); });
  (void)ope::ListenRestoreLog(c, n, [ctx](const auto& p) { EmitRequested(ctx, kRequestedRestoreLog, p); });
  // Retained: on every (re)connection the broker hands over the clock of a period under way.
  (void)ope::ListenMatchClock(c, n, [ctx, n](const ope::MatchClockParameter& p) {
    // The payload names a target of its own, which can differ from the topic's: on lane 6, a
    // command naming 7 ends here and the clock is left as it was.
    if (p.TNum != n) {
      VLOG_WARN("Match clock command for another target ignored.", {"TargetNumber", n}, {"Detail", p.TNum});
      return;
    }
    EmitRequested(ctx, clock::kRequestedMatchClock, p);
  });

  (void)req::ListenRequestShotList(c, n, [ctx](const auto& q, auto reply) {
    // The reply function travels with the question, so the answer is given by whoever handles the
    // event.
    EmitRequestedQuestion(ctx, kRequestedShotList, q, std::move(reply));
  });
  (void)req::ListenRequestShotLogList(c, n, [ctx](const auto& q, auto reply) {
    EmitRequestedQuestion(ctx, kRequestedShotLogList, q, std::move(reply));
  });
  (void)req::ListenRequestShotLog(c, n, [ctx](const auto& q, auto reply) {
    EmitRequestedQuestion(ctx, kRequestedShotLog, q, std::move(reply));
  });
  (void)req::ListenRequestEventScore(c, n, [ctx](const auto& q, auto reply) {
    EmitRequestedQuestion(ctx, kRequestedEventScore, q, std::move(reply));
  });
  (void)req::ListenRequestEvent(c, n, [ctx](const auto& q, auto reply) {
    EmitRequestedQuestion(ctx, kRequestedEvent, q, std::move(reply));
  });

  // Weak for the same reason as in Connect: the client keeps this callback.
  std::weak_ptr<Session> weak = session;
  (void)monitor::SubscribeNewTargetSignal(c, n, [this, weak](const entity::NewTargetSignal& signal) {
    if (auto s = weak.lock()) OnNewTargetSignal(s, signal);
  });
}

void MqttApi::OnNewTargetSignal(const std::shared_ptr<Session>& session,
                                const entity::NewTargetSignal& signal) {
  // The lane also hears the signal it publishes itself, and without this test it would disconnect
  // on its own announcement.
  if (signal.CId == mqtt::GetClientId(session->client)) return;
  if (!IsCurrent(session)) return;
  bus::EmitNotify(ctx_, "同じ標的番号の新しい標的が同ブローカー上に接続されたため、ブローカーから切断します",
                  bus::kNotifyWarn);
  // We are on the client's delivery task, which the disconnect waits for: leave from another thread.
  util::MutexLock lock(leave_mu_);
  // Assigning to a std::thread that is still joinable ends the program, so an earlier one is
  // joined first.
  if (leave_thread_.joinable()) leave_thread_.join();
  leave_thread_ = std::thread([this, weak = std::weak_ptr<Session>(session)] {
    // Asked again on the new thread, since a Connect in the meantime may have put another session
    // in place, which Disconnect would then close.
    if (IsCurrent(weak)) Disconnect();
  });
}

void MqttApi::RunPublisher(std::shared_ptr<Session> session) {
  util::NameThisThread("lane-publish");
  util::UniqueMutexLock lock(session->mu);
  // On a fixed beat, not a second after each publish: a slow publish or a busy computer must not stretch
  // the period that control and view judge a lane's silence by. A beat missed altogether is dropped rather
  // than made up in a burst.
  auto beat = std::chrono::steady_clock::now();
  for (;;) {
    beat += kPublishPeriod;
    // The predicate is tested before sleeping too, so a stop set during the last publish ends the
    // loop at once.
    if (session->cv.wait_until(lock, beat, [&]() REQUIRES(session->mu) { return session->stop; })) return;
    // With a beat due at 10.0 s, waking at 10.3 leaves it alone and the next is 11.0; waking at
    // 12.4 moves it to 12.4 and the next is 13.4.
    if (auto now = std::chrono::steady_clock::now(); now - beat >= kPublishPeriod) beat = now;
    // Released while publishing, so EndSession can set stop without waiting for the network, and
    // mu_ is never taken here with session->mu held.
    lock.unlock();
    std::optional<monitor::MatchClockInfo> clock;
    {
      util::MutexLock state(mu_);
      // A period that has run out keeps the running state, so its clock still goes out with each
      // beat, with no time left and the ids of late shots.
      if (clock_.State == entity::kClockRunning || clock_.State == entity::kClockPaused) {
        clock = clock_;
        clock->TNum = latest_.TNum;
        // Worked out on the copy for this beat; clock_ keeps the value from the last change.
        clock->Remaining = entity::ClockRemainingMillis(clock_.Clock(), entity::Time::Now());
      }
    }
    PublishTargetInfo(session);
    if (clock) monitor::PublishMatchClock(session->client, clock->TNum, *clock);
    lock.lock();
  }
}

void MqttApi::PublishTargetInfo(const std::shared_ptr<Session>& only) {
  std::shared_ptr<Session> session;
  entity::TargetInfo info;
  {
    util::MutexLock lock(mu_);
    // The publisher passes its own session, so a beat that overlaps a reconnect does not go out
    // through the new one. Handlers pass none and get the current session, which may be null.
    session = only ? only : session_;
    latest_.Timestamp = entity::Time::Now();
    info = latest_;
  }
  if (session) monitor::PublishTargetInfo(session->client, info.TNum, info);
}

void MqttApi::EndSession(const std::shared_ptr<Session>& session) {
  std::thread publisher;
  {
    util::MutexLock lock(session->mu);
    session->stop = true;
    // Moved out under the lock but joined outside it, because the publisher needs session->mu to
    // wake up and see stop.
    publisher = std::move(session->publisher);
  }
  session->cv.notify_all();
  // Joined before the client is disconnected, so no beat is published on a closing client. The
  // publisher thread itself must therefore never call this.
  if (publisher.joinable()) publisher.join();
  mqtt::Disconnect(session->client);
}

void MqttApi::Disconnect() {
  std::shared_ptr<Session> session;
  {
    util::MutexLock lock(mu_);
    // Taking the session out makes IsCurrent false at once, so callbacks still arriving from the
    // old client are ignored, and of two simultaneous calls only one gets the session to end.
    session.swap(session_);
  }
  if (session) EndSession(session);
  VLOG_INFO("Disconnected from mqtt broker.");
  SetStatus("DISCONNECTED");
}

void MqttApi::SetStatus(const std::string& status) {
  {
    util::MutexLock lock(mu_);
    status_ = status;
  }
  // Sent after the lock is released, so a handler that asks for the status does not wait on this
  // call.
  EmitChangedBrokerStatus(ctx_, status);
}

std::string MqttApi::GetBrokerStatus() {
  util::MutexLock lock(mu_);
  return status_;
}

entity::TargetInfo MqttApi::LatestTargetInfo() {
  util::MutexLock lock(mu_);
  // The timestamp in this copy is that of the last PublishTargetInfo, while the other fields may
  // have changed since.
  return latest_;
}

std::string MqttApi::ClientId() {
  util::MutexLock lock(mu_);
  return session_ ? mqtt::GetClientId(session_->client) : std::string();
}

}  // namespace volara::lane::mqttapi
