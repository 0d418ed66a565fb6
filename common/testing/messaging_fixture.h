#pragma once

// One set-up for the programs' messaging tests: a real broker, a bus the component under test
// emits on, a record of what it emitted, and a raw client playing the lanes.
//
//   class MqttApiTest : public volara::testing::MessagingTest {
//     void SetUp() override {
//       MessagingTest::SetUp();
//       api_.SetContext(&ctx_);
//       HandleChangedBrokerStatus(&ctx_, [this](const std::string& s) { Record("status", 0, s); });
//       JoinLanePeer();
//     }
//     void TearDown() override {
//       api_.Disconnect();  // before the lanes leave and the bus closes
//       MessagingTest::TearDown();
//     }
//     MqttApi api_;  // declared in the test, so it is gone before the bus it was handed
//   };
//
// Every "Notify" is recorded from the start; the test forwards the program's own events to
// Record under names of its choosing ("status" feeds Statuses, "shot" feeds LaneIsFollowed).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/bus/bus.h"
#include "common/mqtt/test_util.h"
#include "common/testing/broker_fixture.h"

namespace volara::testing {

class MessagingTest : public BrokerTest {
 protected:
  struct Seen {
    std::string event;
    uint64_t t_num = 0;
    nlohmann::json payload;
  };

  void SetUp() override;
  // Lets the lane peer leave while the broker still runs, then closes the bus.
  void TearDown() override;

  // Starts `lane_`, a raw client for the lanes, and waits until it is connected.
  void JoinLanePeer();

  void Record(const std::string& event, uint64_t t_num, nlohmann::json payload);
  std::vector<Seen> Events(const std::string& event);
  // Every "status" recorded, oldest first.
  std::vector<std::string> Statuses();
  // Waits until the latest "status" is `status`.
  bool StatusBecomes(const std::string& status, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<bus::NotificationData> Notices();
  // Waits for what the bus still delivers, then forgets everything recorded.
  void Clear();

  // Publishes a shot as lane t_num until a "shot" from it is recorded (a fresh subscription may
  // still be on its way to the broker).
  bool LaneIsFollowed(uint64_t t_num, mqtt::testing::RawPeer* lane = nullptr);

  // Declared before the bus, so the bus is gone before what its handlers write into.
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::vector<bus::NotificationData> notices_;
  bus::Context ctx_;
  std::unique_ptr<mqtt::testing::RawPeer> lane_;
};

}  // namespace volara::testing
