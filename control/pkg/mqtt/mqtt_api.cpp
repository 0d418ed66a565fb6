/*
 * Connects control to the lanes over MQTT. Follower owns the connection and calls back to
 * subscribe or unsubscribe single targets; the subscribed handlers pass each record on as an event
 * through the stored bus context. Commands and questions go the other way, each through the client
 * that is current at that moment. Questions come in a blocking and a callback form, which share
 * one rule for a missing answer. MoveLane combines both directions: it sends three commands in
 * order and then asks the lane what arrived.
 */
#include "control/pkg/mqtt/mqtt_api.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "common/mqtt/finalboard/final_board.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/ope/match_clock.h"
#include "common/mqtt/ope/ope.h"
#include "common/mqtt/req/req.h"
#include "common/util/logger.h"
#include "control/pkg/mqtt/mqtt_event.h"
#include "control/pkg/project/project_event.h"

namespace volara::control::mqtt {
namespace {

namespace vm = volara::mqtt;

// The error text is appended directly, so this one ends in a colon while the others are whole
// messages.
constexpr const char* kMsgConnectionError = "ブローカー接続エラー:";
constexpr const char* kMsgNoShotList = "ショットリストを取得できませんでした";
constexpr const char* kMsgNoShotLogList = "ショットログリストを取得できませんでした";
constexpr const char* kMsgNoShotLog = "ショットログを取得できませんでした";
constexpr const char* kMsgNoEventScore = "種目スコアを取得できませんでした";
constexpr const char* kMsgNoEvent = "種目情報を取得できませんでした";

using namespace std::chrono_literals;
// How long the broker may take to acknowledge one command of a lane move, and how long the destination lane
// may take to show every moved shot in its shot list.
constexpr auto kMoveAckLimit = 5s;
// Counted from the moment the last command is acknowledged, so it comes on top of the time spent
// waiting for acknowledgements.
constexpr auto kMoveCheckLimit = 10s;
constexpr auto kMoveCheckPause = 250ms;

}  // namespace

// The lambdas load ctx_ when they run, not here, so the context may be set after construction.
// They capture this, which is why the class must not be copied or moved.
MqttApi::MqttApi()
    : follower_({.subscribe = [this](const vm::Client& c, uint64_t t) { SubscribeTarget(c, t); },
                 .unsubscribe = [](const vm::Client& c, uint64_t t) { UnsubscribeTarget(c, t); },
                 .status = [this](const std::string& s) { EmitChangedBrokerStatus(ctx_.load(), s); },
                 .lost =
                     [this](const std::string& error) {
                       bus::EmitNotify(ctx_.load(), kMsgConnectionError + error, bus::kNotifyError);
                     }}) {}

MqttApi::~MqttApi() = default;

void MqttApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

// Call SetContext first: the handler is registered on the context stored at this moment, and a
// later SetContext does not move it.
void MqttApi::InitHandler() {
  // Handled by name so this package needs only the project package's event names.
  bus::HandleChecked(ctx_.load(), project::kProjectCategory, project::kOpenedProjectEvent,
                     [this](const std::string& path) {
                       // An empty path keeps the folder of the project opened before.
                       if (path.empty()) return;
                       util::MutexLock lock(mu_);
                       // Only the folder is kept: "/a/b/match.db" gives "/a/b". The lock is needed
                       // because Connect may read the string from another thread.
                       project_dir_ = std::filesystem::path(path).parent_path().string();
                     });
}

vm::Client MqttApi::CurrentClient() { return follower_.Current(); }

std::string MqttApi::GetBrokerStatus() { return follower_.Status(); }

std::vector<uint64_t> MqttApi::SubscribedTargets() { return follower_.Subscribed(); }

std::string MqttApi::ProjectDir() {
  // Returns a copy made under the lock, so the caller can use it while another project is being
  // opened.
  util::MutexLock lock(mu_);
  return project_dir_;
}

void MqttApi::Connect(const vm::MqttProtocolType& protocol, const std::string& host, uint64_t port,
                      const std::string& user, const std::string& password, const std::string& ca_file,
                      const std::string& cert_file, const std::string& key_file,
                      const std::vector<uint64_t>& targets) {
  vm::ClientConfig config;
  config.ClientType = vm::kClientControl;
  config.TNum = 0;
  config.Protocol = protocol;
  config.Host = host;
  config.Port = port;
  config.User = user;
  config.Password = password;
  config.RootCertPath = ca_file;
  config.ClientCertPath = cert_file;
  config.ClientKeyPath = key_file;
  // The folder is taken over at this moment. Opening another project later has no effect on this
  // connection; it counts from the next Connect.
  config.CurrentDir = ProjectDir();
  follower_.Connect(std::move(config), targets);
}

void MqttApi::Disconnect() { follower_.Disconnect(); }

void MqttApi::UpdateSubscribeTargets(const std::vector<uint64_t>& targets) { follower_.Update(targets); }

// The topics here and in UnsubscribeTarget must stay in step: one added only here would go on
// sending events for a target that is no longer followed.
void MqttApi::SubscribeTarget(const vm::Client& client, uint64_t t_num) {
  // Failures are logged by the client; the handlers only pass records on and never wait.
  (void)vm::monitor::SubscribeTargetInfo(
      client, t_num, [this](const entity::TargetInfo& r) { EmitReceivedTargetInfo(ctx_.load(), r); });
  (void)vm::monitor::SubscribeEventScore(
      client, t_num, [this](const entity::EventScore& r) { EmitReceivedEventScore(ctx_.load(), r); });
  (void)vm::monitor::SubscribeLatestShot(client, t_num, [this](const entity::ConfirmedShot& r) {
    // A lane keeps a shot whose score came garbled from its target, disabled and marked illegal;
    // the range officer checks the hit and corrects it.
    if (r.Illegal && r.Disabled && !r.Manual) {
      VLOG_WARN("Lane received an impossible score from its target.", {"TargetNumber", r.TNum},
                {"Detail", std::to_string(r.OScore)});
      bus::EmitNotify(ctx_.load(),
                      "標的" + std::to_string(r.TNum) +
                          ": 有り得ない得点を受信したため集計していません 着弾を確認してください",
                      bus::kNotifyWarn);
    }
    // Runs for the garbled shot too, so the front end can show it and the range officer has
    // something to correct.
    EmitReceivedLatestShot(ctx_.load(), r);
  });
  (void)vm::monitor::SubscribeDisabledStatus(
      client, t_num, [this](const entity::ConfirmedShot& r) { EmitReceivedDisabledStatus(ctx_.load(), r); });
  (void)vm::monitor::SubscribeLogRestored(
      client, t_num, [this](const entity::LogRestoredInfo& r) { EmitReceivedLogRestored(ctx_.load(), r); });
  (void)vm::monitor::SubscribeNewTargetSignal(client, t_num, [this](const entity::NewTargetSignal& r) {
    EmitReceivedNewTargetSignal(ctx_.load(), r);
  });
  (void)vm::monitor::SubscribeMatchClock(client, t_num, [this](const vm::monitor::MatchClockInfo& r) {
    EmitReceivedMatchClock(ctx_.load(), r);
  });
}

// Static, as it needs nothing but the client it is given. Follower passes that client in, so the
// topics are dropped on the connection concerned and not on whichever is current.
void MqttApi::UnsubscribeTarget(const vm::Client& client, uint64_t t_num) {
  vm::monitor::UnsbscribeTargetInfo(client, t_num);
  vm::monitor::UnsbscribeEventScore(client, t_num);
  vm::monitor::UnsbscribeLatestShot(client, t_num);
  vm::monitor::UnsbscribeDisabledStatus(client, t_num);
  vm::monitor::UnsbscribeLogRestored(client, t_num);
  // Lanes keep this one for their whole connection, so the family has no unsubscribe of its own.
  vm::Unsubscribe(client, vm::monitor::NewTargetSignalTopic(t_num));
  vm::monitor::UnsubscribeMatchClock(client, t_num);
}

// Like the single commands below, this looks up the client anew, so after a Connect the next
// command uses the new connection.
void MqttApi::ChangeDisabledStatus(uint64_t t_num, const std::string& s_id, bool disabled) {
  vm::ope::RequestChangeDisabledStatus(CurrentClient(), {t_num, s_id, disabled});
}

void MqttApi::ChangeExtrashotStatus(uint64_t t_num, const std::string& s_id, bool extra) {
  vm::ope::RequestChangeExtrashotStatus(CurrentClient(), {t_num, s_id, extra});
}

void MqttApi::ChangeMatchClock(uint64_t t_num, const std::string& state, const std::string& name,
                               int64_t length, int64_t remaining_ms) {
  // Starts out in the form for a paused clock: the remaining time is set and the end time is
  // empty. The two branches below change only what running and stopped clocks need; another state
  // goes out as it is here.
  vm::ope::MatchClockParameter p{t_num, name, state, length, {}, remaining_ms};
  if (state == entity::kClockRunning) {
    const auto now = entity::Time::Now();
    // The end is an absolute time by this computer's clock: with remaining_ms = 90000 it lies 90
    // seconds from now. The local UTC offset is kept with it.
    p.EndTime = entity::Time(now.Instant() + std::chrono::milliseconds(remaining_ms), now.OffsetSeconds());
  } else if (state == entity::kClockStopped) {
    // Replaces the whole record, so that name, length and remaining time from the caller do not go
    // out with a stopped clock.
    p = {t_num, {}, state, 0, {}, 0};
  }
  vm::ope::RequestMatchClock(CurrentClient(), p);
}

void MqttApi::ChangeEvent(uint64_t t_num, const entity::Event& event) {
  vm::ope::RequestChangeEvent(CurrentClient(), {t_num, event});
}

void MqttApi::ChangeLaneConfig(uint64_t t_num, const std::string& l_name, uint64_t start_num,
                               const std::string& shooter_name, const std::string& shooter_nation) {
  ChangeLaneConfigOfRelay(t_num, l_name, start_num, shooter_name, shooter_nation, "");
}

void MqttApi::ChangeLaneConfigOfRelay(uint64_t t_num, const std::string& l_name, uint64_t start_num,
                                      const std::string& shooter_name, const std::string& shooter_nation,
                                      const std::string& relay) {
  vm::ope::RequestChangeLaneConfig(CurrentClient(),
                                   {t_num, l_name, start_num, shooter_name, shooter_nation, relay});
}

void MqttApi::ChangeTargetMode(uint64_t t_num, const entity::TargetMode& mode) {
  vm::ope::RequestChangeTargetMode(CurrentClient(), {t_num, mode});
}

void MqttApi::InsertShotList(uint64_t t_num, const std::vector<entity::ConfirmedShot>& shots) {
  vm::ope::RequestInsertShotList(CurrentClient(), {t_num, shots});
}

void MqttApi::InsertZero(uint64_t t_num, const entity::TargetMode& mode) {
  vm::ope::RequestInsertZero(CurrentClient(), {t_num, mode});
}

void MqttApi::ReadyExtrashot(uint64_t t_num, bool ready) {
  vm::ope::RequestReadyExtrashot(CurrentClient(), {t_num, ready});
}

void MqttApi::RestoreLog(uint64_t t_num, const std::string& log_name) {
  vm::ope::RequestRestoreLog(CurrentClient(), {t_num, log_name});
}

void MqttApi::PublishFinalBoard(const entity::Json& board) {
  vm::finalboard::PublishFinalBoard(CurrentClient(), board);
}

// Blocks the calling thread: up to 5 s for each of the three acknowledgements, then for the check
// of the shot list.
int64_t MqttApi::MoveLane(uint64_t to, const std::string& l_name, uint64_t start_num,
                          const std::string& shooter_name, const std::string& shooter_nation,
                          const std::string& relay, const entity::Event& event,
                          const std::vector<entity::ConfirmedShot>& shots) {
  // Taken once for the whole move. Looking it up at each step could spread the commands over two
  // connections if Connect ran in between, and the order would no longer hold.
  const auto client = CurrentClient();
  // A lane that gets the shot list before the event would reset to the event afterwards and lose the moved
  // shots, so each command goes only once the broker holds the one before; the broker then hands them to the
  // lane in this order.
  const struct {
    // Topic, quality of service and encoded payload are prepared for all three commands before the
    // first is sent, so the loop below handles them alike.
    std::string topic;
    uint8_t qos;
    std::string payload;
  } steps[] = {
      {vm::ope::ChangeLaneConfigTopic(to), vm::ope::kQoSChangeLaneConfig,
       entity::Encode(
           vm::ope::ChangeLaneConfigParameter{to, l_name, start_num, shooter_name, shooter_nation, relay})},
      {vm::ope::ChangeEventTopic(to), vm::ope::kQoSChangeEvent,
       entity::Encode(vm::ope::ChangeEventParameter{to, event})},
      {vm::ope::InsertShotListTopic(to), vm::ope::kQoSInsertShotList,
       entity::Encode(vm::ope::InsertShotListParameter{to, shots})},
  };
  for (const auto& step : steps) {
    if (auto sent = vm::PublishAcknowledged(client, step.topic, step.qos, step.payload, kMoveAckLimit);
        !sent) {
      VLOG_ERROR("Lane move is not delivered.", {"TargetNumber", to}, {"Topic", step.topic},
                 {"Reason", sent.error().message()});
      // Stops at the first failure and takes nothing back: if the event fails, the lane keeps the
      // new configuration. -1 sets this apart from 0, which means the commands were delivered but
      // none of the shots was seen.
      return -1;
    }
  }

  // Looking shots up by id leaves out others in the lane's list. If 10 were moved and the list
  // shows 8 of them plus 2 others, held is 8.
  std::unordered_set<std::string> moved;
  for (const auto& shot : shots) moved.insert(shot.SId);
  // The steady clock is used because a correction of the system time must not shorten or stretch
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + kMoveCheckLimit;
  int64_t held = 0;
  for (;;) {
    // No answer is not an error here: held keeps the count from the last answer and the lane is
    // asked again.
    if (auto list = vm::req::RequestShotList(client, {to})) {
      held = std::count_if(list->begin(), list->end(), [&](const auto& s) { return moved.contains(s.SId); });
      // With no shots to move, both sides are 0 and the first answer ends the loop.
      if (held == static_cast<int64_t>(moved.size())) break;
    }
    // Gives up when the next question would start after the deadline. The time is tested between
    // questions and not during one, so a slow answer can carry the call beyond 10 s.
    if (std::chrono::steady_clock::now() + kMoveCheckPause > deadline) {
      VLOG_ERROR("Lane move left shots behind.", {"TargetNumber", to}, {"Moved", moved.size()},
                 {"Held", held});
      break;
    }
    std::this_thread::sleep_for(kMoveCheckPause);
  }
  // A count below the number of moved shots tells the caller that the move is incomplete; the
  // source lane is not touched here.
  return held;
}

namespace {

// An answer, or the empty value and the user's message when none came.
template <class T>
T AnswerOrNotify(bus::Context* ctx, vm::Result<T> result, const char* message) {
  // Moves the value out, which is possible because the result was taken by value and is not used
  // again.
  if (result) return std::move(*result);
  bus::EmitNotify(ctx, message, bus::kNotifyError);
  // The caller cannot tell this from a real empty answer; only the notification shows the
  // difference.
  return T{};
}

// Wraps done so that it can take a raw result. The context is fixed when the question is asked,
// and message is kept as a bare pointer, so it must live until the answer comes; the string
// literals above do.
template <class T>
std::function<void(vm::Result<T>)> AnswerOrNotifyLater(bus::Context* ctx, std::function<void(T)> done,
                                                       const char* message) {
  return [ctx, done = std::move(done), message](vm::Result<T> result) {
    // The argument is evaluated first, so the user's message goes out before done sees the empty
    // value.
    done(AnswerOrNotify(ctx, std::move(result), message));
  };
}

}  // namespace

// Holds the calling thread until the answer or the time limit, so a thread that must stay
// responsive should use the Later form.
std::vector<entity::ConfirmedShot> MqttApi::GetShotList(uint64_t t_num) {
  return AnswerOrNotify(ctx_.load(), vm::req::RequestShotList(CurrentClient(), {t_num}), kMsgNoShotList);
}

std::vector<std::string> MqttApi::GetShotLogList(uint64_t t_num) {
  return AnswerOrNotify(ctx_.load(), vm::req::RequestShotLogList(CurrentClient(), {t_num}),
                        kMsgNoShotLogList);
}

std::vector<entity::ConfirmedShot> MqttApi::GetShotLog(uint64_t t_num, const std::string& log_name) {
  return AnswerOrNotify(ctx_.load(), vm::req::RequestShotLog(CurrentClient(), {t_num, log_name}),
                        kMsgNoShotLog);
}

// Without an answer this is a default-built record, not the last score known.
entity::EventScore MqttApi::GetEventScore(uint64_t t_num) {
  return AnswerOrNotify(ctx_.load(), vm::req::RequestEventScore(CurrentClient(), {t_num}), kMsgNoEventScore);
}

entity::Event MqttApi::GetEvent(uint64_t t_num) {
  return AnswerOrNotify(ctx_.load(), vm::req::RequestEvent(CurrentClient(), {t_num}), kMsgNoEvent);
}

// Returns before the answer is there, so whatever done refers to must still exist when it runs,
// not just until this call ends.
void MqttApi::GetShotListLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num) {
  vm::req::RequestShotListLater(CurrentClient(), {t_num},
                                AnswerOrNotifyLater(ctx_.load(), std::move(done), kMsgNoShotList));
}

void MqttApi::GetShotLogListLater(std::function<void(std::vector<std::string>)> done, uint64_t t_num) {
  vm::req::RequestShotLogListLater(CurrentClient(), {t_num},
                                   AnswerOrNotifyLater(ctx_.load(), std::move(done), kMsgNoShotLogList));
}

void MqttApi::GetShotLogLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num,
                              const std::string& log_name) {
  vm::req::RequestShotLogLater(CurrentClient(), {t_num, log_name},
                               AnswerOrNotifyLater(ctx_.load(), std::move(done), kMsgNoShotLog));
}

// done also runs when no answer came, then with a default-built score, so it must not take the
// record as filled.
void MqttApi::GetEventScoreLater(std::function<void(entity::EventScore)> done, uint64_t t_num) {
  vm::req::RequestEventScoreLater(CurrentClient(), {t_num},
                                  AnswerOrNotifyLater(ctx_.load(), std::move(done), kMsgNoEventScore));
}

// The same holds for the event: storing it unchecked would replace a known event with an empty one
// after a timeout.
void MqttApi::GetEventLater(std::function<void(entity::Event)> done, uint64_t t_num) {
  vm::req::RequestEventLater(CurrentClient(), {t_num},
                             AnswerOrNotifyLater(ctx_.load(), std::move(done), kMsgNoEvent));
}

}  // namespace volara::control::mqtt
