#include "view/pkg/mqtt/mqtt_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <type_traits>
#include <variant>

#include "common/mqtt/finalboard/final_board.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/req/req.h"
#include "common/util/logger.h"
#include "view/pkg/mqtt/mqtt_event.h"

namespace volara::view::mqtt {
namespace {

namespace vm = volara::mqtt;

constexpr const char* kMsgConnectionError = "ブローカー接続エラー:";
constexpr const char* kMsgNoEventScore = "種目スコアを取得できませんでした";

constexpr uint64_t kMaxTargetNumber = 999;
// About half a second of sixty lanes streaming traces.
constexpr std::size_t kMaxWaitingMessages = 2048;
// Batches go to the page at most once a display frame, and a lane with more than 3 trace points in one (the
// page is 50 ms behind it, or it sends far faster than the BPT-216) has its runs thinned: a target sending 60
// points a second loses none while the page keeps up, and no target can flood the page.
constexpr std::chrono::milliseconds kDeliveryPace{16};
constexpr std::size_t kBusyLanePoints = 3;
// A page that draws this far behind gets nothing new until it catches up: with the page's reports (every
// 100 ms) and a frame to draw what then goes, a shot stays within a second of the lane.
constexpr std::chrono::milliseconds kPageBehind{400};
// Anything past the last target number reads as this, so a huge number can neither overflow nor
// make a range enumerate for long: it only makes the list invalid.
constexpr uint64_t kTooLarge = kMaxTargetNumber + 1;

bool Contains(const std::vector<uint64_t>& list, uint64_t t_num) {
  return std::find(list.begin(), list.end(), t_num) != list.end();
}

// A piece that is not all digits reads as 0, which no target has.
uint64_t ReadNumber(std::string_view piece) {
  if (piece.empty()) return 0;
  uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), kTooLarge);
  }
  return n;
}

}  // namespace

std::vector<uint64_t> ParseTargetNumbers(std::string_view text) {
  for (char c : text)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
          std::isspace(static_cast<unsigned char>(c))))
      return {};
  std::vector<uint64_t> out;
  auto add = [&](uint64_t n) {
    if (!Contains(out, n)) out.push_back(n);
  };
  size_t at = 0;
  while (at <= text.size()) {
    size_t space = text.find(' ', at);
    if (space == std::string_view::npos) space = text.size();
    std::string_view piece = text.substr(at, space - at);
    at = space + 1;
    if (piece.empty()) continue;
    size_t hyphen = piece.find('-');
    if (hyphen == std::string_view::npos) {
      uint64_t n = ReadNumber(piece);
      if (n == 0 || n > kMaxTargetNumber) return {};
      add(n);
      continue;
    }
    std::string_view first = piece.substr(0, hyphen);
    std::string_view rest = piece.substr(hyphen + 1);
    std::string_view second = rest.substr(0, rest.find('-'));  // parts after a second hyphen are ignored
    if (first.empty() || second.empty()) return {};
    uint64_t a = ReadNumber(first);
    uint64_t b = ReadNumber(second);
    if (a > b) continue;
    if (a == 0 || b > kMaxTargetNumber) return {};
    for (uint64_t n = a; n <= b; ++n) add(n);
  }
  return out;
}

MqttApi::MqttApi()
    : monitor_([this](std::vector<MonitorMessage>& batch) { Deliver(batch); }, kMaxWaitingMessages,
               kDeliveryPace, kBusyLanePoints),
      follower_({.subscribe = [this](const vm::Client& c, uint64_t t) { SubscribeTarget(c, t); },
                 .unsubscribe = [](const vm::Client& c, uint64_t t) { UnsubscribeTarget(c, t); },
                 .status = [this](const std::string& s) { OnStatus(s); },
                 .lost =
                     [this](const std::string& error) {
                       bus::EmitNotify(ctx_.load(), kMsgConnectionError + error, bus::kNotifyError);
                     }}) {}

MqttApi::~MqttApi() = default;

void MqttApi::SetContext(bus::Context* ctx) { ctx_ = ctx; }

void MqttApi::FollowPageLag(std::function<std::chrono::milliseconds()> page_lag) {
  if (!page_lag) return monitor_.HoldWhile({});
  monitor_.HoldWhile([page_lag = std::move(page_lag)] { return page_lag() > kPageBehind; },
                     [this](bool thinning) { EmitChangedTraceThinning(ctx_.load(), thinning); });
}

vm::Client MqttApi::CurrentClient() { return follower_.Current(); }

std::string MqttApi::GetBrokerStatus() { return follower_.Status(); }

std::vector<uint64_t> MqttApi::SubscribedTargets() { return follower_.Subscribed(); }

void MqttApi::Connect(const vm::MqttProtocolType& protocol, const std::string& host, uint64_t port,
                      const std::string& user, const std::string& password, const std::string& ca_file,
                      const std::string& cert_file, const std::string& key_file, const std::string& targets) {
  vm::ClientConfig config;
  config.ClientType = vm::kClientView;
  config.Protocol = protocol;
  config.Host = host;
  config.Port = port;
  config.User = user;
  config.Password = password;
  config.RootCertPath = ca_file;
  config.ClientCertPath = cert_file;
  config.ClientKeyPath = key_file;
  follower_.Connect(std::move(config), ParseTargetNumbers(targets));
}

void MqttApi::Disconnect() { follower_.Disconnect(); }

void MqttApi::UpdateSubscribeTargets(const std::string& targets) {
  follower_.Update(ParseTargetNumbers(targets));
}

void MqttApi::SubscribeTarget(const vm::Client& client, uint64_t t_num) {
  // Failures are logged by the client; the handlers only queue records and never wait.
  (void)vm::monitor::SubscribeTargetInfo(client, t_num,
                                         [this](const entity::TargetInfo& r) { monitor_.Push(r); });
  (void)vm::monitor::SubscribeEventScore(client, t_num,
                                         [this](const entity::EventScore& r) { monitor_.Push(r); });
  (void)vm::monitor::SubscribeLatestShot(client, t_num,
                                         [this](const entity::ConfirmedShot& r) { monitor_.Push(r); });
  (void)vm::monitor::SubscribeTrajectory(client, t_num,
                                         [this](const entity::Trajectory& r) { monitor_.Push(r); });
  // One a second at most, never thinned: straight on.
  (void)vm::monitor::SubscribeMatchClock(client, t_num, [this](const vm::monitor::MatchClockInfo& r) {
    EmitReceivedMatchClock(ctx_.load(), r);
  });
}

void MqttApi::Deliver(std::vector<MonitorMessage>& batch) {
  bus::Context* ctx = ctx_.load();
  for (auto& m : batch) {
    std::visit(
        [ctx](auto& r) {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, entity::TargetInfo>) EmitReceivedTargetInfo(ctx, std::move(r));
          if constexpr (std::is_same_v<T, entity::EventScore>) EmitReceivedEventScore(ctx, std::move(r));
          if constexpr (std::is_same_v<T, entity::ConfirmedShot>) EmitReceivedLatestShot(ctx, std::move(r));
          if constexpr (std::is_same_v<T, entity::Trajectory>) EmitReceivedTrajectory(ctx, std::move(r));
        },
        m);
  }
  // Waiting until the batch has gone on keeps the backlog here, where it can be thinned, and not in the
  // bus's queues.
  if (ctx != nullptr) ctx->bus.Flush();
}

void MqttApi::OnStatus(const std::string& status) {
  // A clean session starts without subscriptions: the final's board is asked for on every connection,
  // and the broker hands over the one it kept at once.
  if (status == vm::kMqttConnected) {
    (void)vm::finalboard::SubscribeFinalBoard(CurrentClient(), [this](const entity::Json& board) {
      {
        util::MutexLock lock(board_mu_);
        final_board_ = board;
      }
      EmitReceivedFinalBoard(ctx_.load(), board);
    });
  }
  EmitChangedBrokerStatus(ctx_.load(), status);
}

entity::Json MqttApi::GetFinalBoard() {
  util::MutexLock lock(board_mu_);
  return final_board_;
}

void MqttApi::UnsubscribeTarget(const vm::Client& client, uint64_t t_num) {
  vm::monitor::UnsbscribeTargetInfo(client, t_num);
  vm::monitor::UnsbscribeEventScore(client, t_num);
  vm::monitor::UnsbscribeLatestShot(client, t_num);
  vm::monitor::UnsbscribeTrajectory(client, t_num);
  vm::monitor::UnsubscribeMatchClock(client, t_num);
}

entity::EventScore MqttApi::GetEventScore(uint64_t t_num) {
  auto result = vm::req::RequestEventScore(CurrentClient(), {t_num});
  if (!result) {
    bus::EmitNotify(ctx_.load(), kMsgNoEventScore, bus::kNotifyError);
    return {};
  }
  return std::move(*result);
}

void MqttApi::GetEventScoreLater(std::function<void(entity::EventScore)> done, uint64_t t_num) {
  vm::req::RequestEventScoreLater(CurrentClient(), {t_num},
                                  [ctx = ctx_.load(), done = std::move(done)](auto result) {
                                    if (!result) {
                                      bus::EmitNotify(ctx, kMsgNoEventScore, bus::kNotifyError);
                                      return done({});
                                    }
                                    done(std::move(*result));
                                  });
}

void MqttApi::GetShotListLater(std::function<void(std::vector<entity::ConfirmedShot>)> done, uint64_t t_num) {
  vm::req::RequestShotListLater(CurrentClient(), {t_num}, [t_num, done = std::move(done)](auto result) {
    if (!result) {
      VLOG_WARN("Shot list could not be obtained.", {"TargetNumber", t_num},
                {"Detail", result.error().message()});
      return done({});
    }
    done(std::move(*result));
  });
}

}  // namespace volara::view::mqtt
