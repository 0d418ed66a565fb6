/*
 * Gives each kind of lane report its topic, its publisher and its subscriber, all thin layers over
 * the shared record helpers. A record handed to a publish function travels under the lane's number
 * and reaches the handler subscribed for that number already decoded. Both directions take the
 * topic from the same builder and the QoS from the same constant, so a change to either reaches
 * both ends together. No state is kept here: what is subscribed lives with the Client passed in.
 */
#include "common/mqtt/monitor/monitor.h"

#include "common/mqtt/family.h"

namespace volara::mqtt::monitor {

using detail::NumberedTopic;
using detail::PublishRecord;
using detail::SubscribeRecord;

namespace {
// Ends with a slash, and each suffix starts with one, so the number fills a topic level of its
// own: lane 3 gives lane/monitor/3/latest-shot, which a subscription for lane 33 does not match.
constexpr std::string_view kPrefix = "lane/monitor/";
}

// These builders return the name without the volara/v2/ root that is seen on the broker, so the
// root must not be added here.
std::string TargetInfoTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/target-info"); }
std::string LatestShotTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/latest-shot"); }
std::string EventScoreTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/event-score"); }
std::string DisabledStatusTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/disabled-status"); }
std::string LogRestoredTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/log-restored"); }
std::string TrajectoryTopic(uint64_t t_num) { return NumberedTopic(kPrefix, t_num, "/trajectory"); }
std::string NewTargetSignalTopic(uint64_t t_num) {
  return NumberedTopic(kPrefix, t_num, "/new-target-signal");
}

void PublishTargetInfo(const Client& client, uint64_t t_num, const entity::TargetInfo& info) {
  PublishRecord(client, TargetInfoTopic(t_num), kQoSTargetInfo, info);
}
void PublishLatestShot(const Client& client, uint64_t t_num, const entity::ConfirmedShot& shot) {
  PublishRecord(client, LatestShotTopic(t_num), kQoSLatestShot, shot);
}
void PublishEventScore(const Client& client, uint64_t t_num, const entity::EventScore& score) {
  PublishRecord(client, EventScoreTopic(t_num), kQoSEventScore, score);
}
// Sends a whole ConfirmedShot, just as the latest-shot report does; the topic is what tells a
// receiver which of the two it got.
void PublishDisabledStatus(const Client& client, uint64_t t_num, const entity::ConfirmedShot& shot) {
  PublishRecord(client, DisabledStatusTopic(t_num), kQoSDisabledStatus, shot);
}
void PublishLogRestored(const Client& client, uint64_t t_num, const entity::LogRestoredInfo& info) {
  PublishRecord(client, LogRestoredTopic(t_num), kQoSLogRestored, info);
}
void PublishTrajectory(const Client& client, uint64_t t_num, const entity::Trajectory& trajectory) {
  PublishRecord(client, TrajectoryTopic(t_num), kQoSTrajectory, trajectory);
}
void PublishNewTargetSignal(const Client& client, uint64_t t_num, const entity::NewTargetSignal& signal) {
  PublishRecord(client, NewTargetSignalTopic(t_num), kQoSNewTargetSignal, signal);
}

// The last argument runs on the decoded record before the handler sees it, so a lane that sends
// 2001-01-01 is still reported with the local time of arrival.
Result<> SubscribeTargetInfo(const Client& client, uint64_t t_num,
                             std::function<void(const entity::TargetInfo&)> handler) {
  // Silence of a lane is judged by when its state arrived, so the lane's own clock must not count.
  return SubscribeRecord<entity::TargetInfo>(
      client, TargetInfoTopic(t_num), kQoSTargetInfo, std::move(handler),
      [](entity::TargetInfo& info) { info.Timestamp = entity::Time::Now(); });
}
// MQTT may deliver a QoS 1 message twice, so the handler must cope with the same SId coming again.
Result<> SubscribeLatestShot(const Client& client, uint64_t t_num,
                             std::function<void(const entity::ConfirmedShot&)> handler) {
  return SubscribeRecord<entity::ConfirmedShot>(client, LatestShotTopic(t_num), kQoSLatestShot,
                                                std::move(handler));
}
// A payload that is not JSON still calls the handler, with TNum 0 and no Series, so a call alone
// does not prove that a score came.
Result<> SubscribeEventScore(const Client& client, uint64_t t_num,
                             std::function<void(const entity::EventScore&)> handler) {
  return SubscribeRecord<entity::EventScore>(client, EventScoreTopic(t_num), kQoSEventScore,
                                             std::move(handler));
}
Result<> SubscribeDisabledStatus(const Client& client, uint64_t t_num,
                                 std::function<void(const entity::ConfirmedShot&)> handler) {
  return SubscribeRecord<entity::ConfirmedShot>(client, DisabledStatusTopic(t_num), kQoSDisabledStatus,
                                                std::move(handler));
}
// A field of the wrong type falls back to its default: a tNum of "three" arrives as TNum 0. A
// handler that must know the lane should keep the t_num it subscribed with.
Result<> SubscribeLogRestored(const Client& client, uint64_t t_num,
                              std::function<void(const entity::LogRestoredInfo&)> handler) {
  return SubscribeRecord<entity::LogRestoredInfo>(client, LogRestoredTopic(t_num), kQoSLogRestored,
                                                  std::move(handler));
}
Result<> SubscribeTrajectory(const Client& client, uint64_t t_num,
                             std::function<void(const entity::Trajectory&)> handler) {
  return SubscribeRecord<entity::Trajectory>(client, TrajectoryTopic(t_num), kQoSTrajectory,
                                             std::move(handler));
}
Result<> SubscribeNewTargetSignal(const Client& client, uint64_t t_num,
                                  std::function<void(const entity::NewTargetSignal&)> handler) {
  return SubscribeRecord<entity::NewTargetSignal>(client, NewTargetSignalTopic(t_num), kQoSNewTargetSignal,
                                                  std::move(handler));
}

// Needs the number the subscription was made with, since the topic rebuilt from it is all that
// names what to give up.
void UnsbscribeTargetInfo(const Client& client, uint64_t t_num) {
  Unsubscribe(client, TargetInfoTopic(t_num));
}
void UnsbscribeLatestShot(const Client& client, uint64_t t_num) {
  Unsubscribe(client, LatestShotTopic(t_num));
}
void UnsbscribeEventScore(const Client& client, uint64_t t_num) {
  Unsubscribe(client, EventScoreTopic(t_num));
}
void UnsbscribeDisabledStatus(const Client& client, uint64_t t_num) {
  Unsubscribe(client, DisabledStatusTopic(t_num));
}
void UnsbscribeLogRestored(const Client& client, uint64_t t_num) {
  Unsubscribe(client, LogRestoredTopic(t_num));
}
void UnsbscribeTrajectory(const Client& client, uint64_t t_num) {
  Unsubscribe(client, TrajectoryTopic(t_num));
}

}  // namespace volara::mqtt::monitor
