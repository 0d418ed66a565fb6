/*
 * Gives messaging tests a recorder that gathers events and bus notices, with helpers that poll it
 * until an expected state shows up. Handlers and the test body may run on different threads, so
 * both records are guarded by mu_ and handed out as copies. The polling helpers read through
 * Events, which takes the lock itself.
 */
#include "common/testing/messaging_fixture.h"

#include <thread>

namespace volara::testing {

using namespace std::chrono_literals;

void MessagingTest::SetUp() {
  BrokerTest::SetUp();
  ctx_.bus.Subscribe(bus::kNotifyEvent, [this](const bus::NotificationData& n) {
    std::lock_guard lock(mu_);
    notices_.push_back(n);
  });
}

void MessagingTest::TearDown() {
  lane_.reset();
  ctx_.bus.Close();
  BrokerTest::TearDown();
}

void MessagingTest::JoinLanePeer() {
  lane_ = std::make_unique<mqtt::testing::RawPeer>(broker_.Port(), "lane-peer");
  // A failed assertion leaves only this function, so the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(mqtt::testing::WaitUntil([&] { return lane_->Connected(); }));
}

void MessagingTest::Record(const std::string& event, uint64_t t_num, nlohmann::json payload) {
  std::lock_guard lock(mu_);
  seen_.push_back({event, t_num, std::move(payload)});
}

std::vector<MessagingTest::Seen> MessagingTest::Events(const std::string& event) {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (const auto& s : seen_)
    if (s.event == event) out.push_back(s);
  return out;
}

std::vector<std::string> MessagingTest::Statuses() {
  std::vector<std::string> out;
  // mu_ is not recursive, so it must not be held when calling Events.
  for (const auto& s : Events("status")) out.push_back(s.payload.get<std::string>());
  return out;
}

bool MessagingTest::StatusBecomes(const std::string& status, std::chrono::milliseconds limit) {
  return mqtt::testing::WaitUntil(
      [&] {
        auto s = Statuses();
        return !s.empty() && s.back() == status;
      },
      limit);
}

std::vector<bus::NotificationData> MessagingTest::Notices() {
  std::lock_guard lock(mu_);
  return notices_;
}

void MessagingTest::Clear() {
  // Flushed before locking: the notice handler needs mu_, so waiting for it with the lock held
  // could deadlock.
  ctx_.bus.Flush();
  std::lock_guard lock(mu_);
  seen_.clear();
  notices_.clear();
}

bool MessagingTest::LaneIsFollowed(uint64_t t_num, mqtt::testing::RawPeer* lane) {
  if (lane == nullptr) lane = lane_.get();
  return mqtt::testing::WaitUntil([&] {
    // Published anew on each try, so several shots may be recorded by the time this returns.
    lane->Publish("volara/v2/lane/monitor/" + std::to_string(t_num) + "/latest-shot",
                  R"({"tNum":)" + std::to_string(t_num) + "}");
    std::this_thread::sleep_for(50ms);
    for (const auto& s : Events("shot"))
      if (s.t_num == t_num) return true;
    return false;
  });
}

}  // namespace volara::testing
