#pragma once

// A lane as the range sees it on the broker, for tests and benchmarks of control: it announces
// itself after every connection, publishes its target information, every shot and its event score,
// and answers the questions about its event, score and shot list from what it has fired. No target,
// no scoring engine, no shot log: what control does with a lane's messages is the subject.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/entity/entity.h"
#include "common/mqtt/client.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor.h"
#include "common/mqtt/req/req.h"

namespace volara::control::testing {

namespace vm = ::volara::mqtt;

class FakeLane {
 public:
  struct Options {
    uint64_t start_num = 0;  // 0: 1000 + the target number
    std::string acc = "DECIMAL";
    std::string event_code = "AR60";
    int shots_to_finish = 0;  // match shots after which the total is "Finished"; 0 never
    std::chrono::milliseconds info_every{1000};
  };

  FakeLane(int port, uint64_t t_num) : FakeLane(port, t_num, Options{}) {}
  FakeLane(int port, uint64_t t_num, Options options)
      : port_(port), t_num_(t_num), options_(std::move(options)) {
    if (options_.start_num == 0) options_.start_num = 1000 + t_num;
    Connect();
    ticker_ = std::thread([this] {
      std::unique_lock lock(tick_mu_);
      while (!tick_cv_.wait_for(lock, options_.info_every, [this] { return stop_; })) {
        lock.unlock();
        PublishInfo();
        lock.lock();
      }
    });
  }
  ~FakeLane() {
    {
      std::lock_guard lock(tick_mu_);
      stop_ = true;
    }
    tick_cv_.notify_all();
    ticker_.join();
    Disconnect();
  }
  FakeLane(const FakeLane&) = delete;
  FakeLane& operator=(const FakeLane&) = delete;

  uint64_t TNum() const { return t_num_; }
  bool Connected() { return vm::IsConnected(Client()); }

  // Leaves the broker; shots fired meanwhile are kept and answered for after Connect.
  void Disconnect() {
    vm::Client c;
    {
      std::lock_guard lock(mu_);
      c = std::exchange(client_, vm::Client());
    }
    if (c.Valid()) vm::Disconnect(c);
  }
  void Connect() {
    auto cfg = vm::ClientConfig{};
    cfg.ClientType = vm::kClientLane;
    cfg.TNum = t_num_;
    cfg.Host = "127.0.0.1";
    cfg.Port = static_cast<uint64_t>(port_);
    cfg.OnConnect = [this] { OnConnected(Client()); };
    auto client = vm::NewClient(std::move(cfg));
    {
      std::lock_guard lock(mu_);
      client_ = client;
    }
    vm::Connect(client);
  }

  // A match shot: kept, then published with the new score when connected.
  entity::ConfirmedShot Fire() {
    entity::ConfirmedShot shot;
    entity::EventScore score;
    {
      std::lock_guard lock(mu_);
      const uint64_t n = shots_.size() + 1;
      shot.TNum = t_num_;
      shot.SId = "T" + std::to_string(t_num_) + "-" + std::to_string(n);
      shot.CScore = 950 + (n * 7) % 60;
      shot.OScore = shot.CScore;
      shot.X = static_cast<int64_t>(n) * 10;
      shot.Y = -static_cast<int64_t>(n) * 5;
      shot.Mode = entity::kModeMatch;
      shot.TargetType = entity::kTargetRifle;
      shot.Timestamp = entity::Time::Now();
      shot.MShotNum = n;
      shot.MShotCount = n;
      shots_.push_back(shot);
      score = ScoreLocked();
    }
    const auto c = Client();
    vm::monitor::PublishLatestShot(c, t_num_, shot);
    vm::monitor::PublishEventScore(c, t_num_, score);
    return shot;
  }
  // Disables a fired shot and tells the range, as a lane does on the range officer's command.
  entity::ConfirmedShot DisableShot(size_t index) {
    entity::ConfirmedShot shot;
    {
      std::lock_guard lock(mu_);
      shots_.at(index).Disabled = true;
      shot = shots_.at(index);
    }
    vm::monitor::PublishDisabledStatus(Client(), t_num_, shot);
    return shot;
  }
  std::vector<entity::ConfirmedShot> Shots() {
    std::lock_guard lock(mu_);
    return shots_;
  }
  void PublishInfo() {
    entity::TargetInfo info;
    {
      std::lock_guard lock(mu_);
      info.TNum = t_num_;
      info.StartNum = options_.start_num;
      info.Acc = options_.acc;
      info.ECd = options_.event_code;
      info.ConStatus = entity::kConConnected;
      info.AllShots = shots_.size();
      info.MShots = shots_.size();
    }
    vm::monitor::PublishTargetInfo(Client(), t_num_, info);
  }
  // The clock the lane counts, as a lane reports it.
  void PublishClock(vm::monitor::MatchClockInfo clock) {
    clock.TNum = t_num_;
    vm::monitor::PublishMatchClock(Client(), t_num_, clock);
  }

 private:
  vm::Client Client() {
    std::lock_guard lock(mu_);
    return client_;
  }

  entity::EventScore ScoreLocked() const {
    entity::EventScore score;
    score.TNum = t_num_;
    for (const auto& s : shots_) score.Total.CScore += s.CScore;
    const int n = static_cast<int>(shots_.size());
    score.Total.Status = n == 0 ? entity::kStatusNotYetStarted
                         : options_.shots_to_finish > 0 && n >= options_.shots_to_finish
                             ? entity::kStatusFinished
                             : entity::kStatusInCompetition;
    return score;
  }

  void OnConnected(const vm::Client& c) {
    namespace req = vm::req;
    (void)req::ListenRequestShotList(c, t_num_, [this](const auto&, auto reply) {
      std::lock_guard lock(mu_);
      reply->Answer({t_num_, shots_});
    });
    (void)req::ListenRequestEventScore(c, t_num_, [this](const auto&, auto reply) {
      std::lock_guard lock(mu_);
      reply->Answer({t_num_, ScoreLocked()});
    });
    (void)req::ListenRequestEvent(c, t_num_, [this](const auto&, auto reply) {
      entity::Event event;
      event.ECd = options_.event_code;
      event.EventName = options_.event_code;
      reply->Answer({t_num_, event});
    });
    vm::monitor::PublishNewTargetSignal(c, t_num_, entity::NewTargetSignal{t_num_, vm::GetClientId(c)});
  }

  const int port_;
  const uint64_t t_num_;
  Options options_;
  std::mutex mu_;  // guards client_, shots_
  vm::Client client_;
  std::vector<entity::ConfirmedShot> shots_;
  std::mutex tick_mu_;  // guards stop_
  std::condition_variable tick_cv_;
  bool stop_ = false;
  std::thread ticker_;
};

}  // namespace volara::control::testing
