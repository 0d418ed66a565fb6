#pragma once

// What a lane tells the range about itself, one topic per kind under its target number:
// lane/monitor/<n>/<kind>. The lane publishes; control and view subscribe per target number.
// Subscribers get decoded records: a payload that is not JSON arrives as an empty record, and the
// time stamp of a target-info record is the moment it arrived here, never the lane's clock.

#include <cstdint>
#include <functional>
#include <string>

#include "common/entity/entity.h"
#include "common/mqtt/client.h"

namespace volara::mqtt::monitor {

inline constexpr uint8_t kQoSTargetInfo = 0;
inline constexpr uint8_t kQoSLatestShot = 1;
inline constexpr uint8_t kQoSEventScore = 1;
inline constexpr uint8_t kQoSDisabledStatus = 1;
inline constexpr uint8_t kQoSLogRestored = 1;
inline constexpr uint8_t kQoSTrajectory = 0;
inline constexpr uint8_t kQoSNewTargetSignal = 1;

std::string TargetInfoTopic(uint64_t t_num);
std::string LatestShotTopic(uint64_t t_num);
std::string EventScoreTopic(uint64_t t_num);
std::string DisabledStatusTopic(uint64_t t_num);
std::string LogRestoredTopic(uint64_t t_num);
std::string TrajectoryTopic(uint64_t t_num);
std::string NewTargetSignalTopic(uint64_t t_num);

// Publishing never reports failure: a message published while disconnected is lost, as intended.
void PublishTargetInfo(const Client& client, uint64_t t_num, const entity::TargetInfo& info);
void PublishLatestShot(const Client& client, uint64_t t_num, const entity::ConfirmedShot& shot);
void PublishEventScore(const Client& client, uint64_t t_num, const entity::EventScore& score);
void PublishDisabledStatus(const Client& client, uint64_t t_num, const entity::ConfirmedShot& shot);
void PublishLogRestored(const Client& client, uint64_t t_num, const entity::LogRestoredInfo& info);
void PublishTrajectory(const Client& client, uint64_t t_num, const entity::Trajectory& trajectory);
void PublishNewTargetSignal(const Client& client, uint64_t t_num, const entity::NewTargetSignal& signal);

Result<> SubscribeTargetInfo(const Client& client, uint64_t t_num,
                             std::function<void(const entity::TargetInfo&)> handler);
Result<> SubscribeLatestShot(const Client& client, uint64_t t_num,
                             std::function<void(const entity::ConfirmedShot&)> handler);
Result<> SubscribeEventScore(const Client& client, uint64_t t_num,
                             std::function<void(const entity::EventScore&)> handler);
Result<> SubscribeDisabledStatus(const Client& client, uint64_t t_num,
                                 std::function<void(const entity::ConfirmedShot&)> handler);
Result<> SubscribeLogRestored(const Client& client, uint64_t t_num,
                              std::function<void(const entity::LogRestoredInfo&)> handler);
Result<> SubscribeTrajectory(const Client& client, uint64_t t_num,
                             std::function<void(const entity::Trajectory&)> handler);
// Kept for the life of the connection: there is no unsubscribe for it.
Result<> SubscribeNewTargetSignal(const Client& client, uint64_t t_num,
                                  std::function<void(const entity::NewTargetSignal&)> handler);

void UnsbscribeTargetInfo(const Client& client, uint64_t t_num);
void UnsbscribeLatestShot(const Client& client, uint64_t t_num);
void UnsbscribeEventScore(const Client& client, uint64_t t_num);
void UnsbscribeDisabledStatus(const Client& client, uint64_t t_num);
void UnsbscribeLogRestored(const Client& client, uint64_t t_num);
void UnsbscribeTrajectory(const Client& client, uint64_t t_num);

}  // namespace volara::mqtt::monitor
