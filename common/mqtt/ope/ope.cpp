/*
 * Carries the commands that control sends to a lane, each with a topic, a request function and a
 * listen function. A request encodes its parameter record and publishes it under the lane number
 * found in that record; the lane's listener for that number gets the record back decoded. Each
 * pair shares one topic builder and one QoS constant, which keeps the two ends matched. Nothing
 * here waits for an answer or checks that the command was carried out.
 */
#include "common/mqtt/ope/ope.h"

#include "common/mqtt/family.h"

namespace volara::mqtt::ope {

namespace {
// Differs from the monitor prefix, so commands to a lane and reports from it never share a topic,
// even for the same number.
constexpr std::string_view kPrefix = "lane/ope/";
}  // namespace

// The number is a topic level of its own: lane 7 gives lane/ope/7/change-disabled-status. Sender
// and listener must both use this builder, as a differing suffix would raise no error and the
// command would simply not arrive.
std::string ChangeDisabledStatusTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/change-disabled-status");
}
std::string ChangeEventTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/change-event");
}
std::string ChangeExtrashotStatusTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/change-extrashot-status");
}
std::string ChangeLaneConfigTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/change-lane-config");
}
std::string ChangeTargetModeTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/change-target-mode");
}
std::string InsertShotListTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/insert-shot-list");
}
std::string InsertZeroTopic(uint64_t t_num) { return detail::NumberedTopic(kPrefix, t_num, "/insert-zero"); }
std::string ReadyExtrashotTopic(uint64_t t_num) {
  return detail::NumberedTopic(kPrefix, t_num, "/ready-extrashot");
}
std::string RestoreLogTopic(uint64_t t_num) { return detail::NumberedTopic(kPrefix, t_num, "/restore-log"); }

// The lane is addressed by param.TNum and there is no separate argument for it, so the topic
// always agrees with the record. The caller must set TNum first, or the command goes out under
// another number.
void RequestChangeDisabledStatus(const Client& client, const ChangeDisabledStatusParameter& param) {
  detail::PublishRecord(client, ChangeDisabledStatusTopic(param.TNum), kQoSChangeDisabledStatus, param);
}
// Not retained, unlike the clock command, so a lane that subscribes later is not handed an old
// event change.
void RequestChangeEvent(const Client& client, const ChangeEventParameter& param) {
  detail::PublishRecord(client, ChangeEventTopic(param.TNum), kQoSChangeEvent, param);
}
void RequestChangeExtrashotStatus(const Client& client, const ChangeExtrashotStatusParameter& param) {
  detail::PublishRecord(client, ChangeExtrashotStatusTopic(param.TNum), kQoSChangeExtrashotStatus, param);
}
void RequestChangeLaneConfig(const Client& client, const ChangeLaneConfigParameter& param) {
  detail::PublishRecord(client, ChangeLaneConfigTopic(param.TNum), kQoSChangeLaneConfig, param);
}
void RequestChangeTargetMode(const Client& client, const ChangeTargetModeParameter& param) {
  detail::PublishRecord(client, ChangeTargetModeTopic(param.TNum), kQoSChangeTargetMode, param);
}
// Returns nothing, so a caller that needs to know whether the shots were taken over must watch
// what the lane reports afterwards.
void RequestInsertShotList(const Client& client, const InsertShotListParameter& param) {
  detail::PublishRecord(client, InsertShotListTopic(param.TNum), kQoSInsertShotList, param);
}
void RequestInsertZero(const Client& client, const InsertZeroParameter& param) {
  detail::PublishRecord(client, InsertZeroTopic(param.TNum), kQoSInsertZero, param);
}
void RequestReadyExtrashot(const Client& client, const ReadyExtrashotParameter& param) {
  detail::PublishRecord(client, ReadyExtrashotTopic(param.TNum), kQoSReadyExtrashot, param);
}
void RequestRestoreLog(const Client& client, const RestoreLogParameter& param) {
  detail::PublishRecord(client, RestoreLogTopic(param.TNum), kQoSRestoreLog, param);
}

// Takes the lane number separately because no record exists yet when listening starts. The result
// tells whether subscribing worked and should be checked, since a lane that failed to subscribe
// gets no commands and no other sign of it.
Result<> ListenChangeDisabledStatus(const Client& client, uint64_t t_num,
                                    std::function<void(const ChangeDisabledStatusParameter&)> handler) {
  return detail::SubscribeRecord<ChangeDisabledStatusParameter>(client, ChangeDisabledStatusTopic(t_num),
                                                                kQoSChangeDisabledStatus, std::move(handler));
}
// MQTT delivers at the lower of the sender's and the listener's QoS, so raising the constant takes
// effect only once both ends are built with it.
Result<> ListenChangeEvent(const Client& client, uint64_t t_num,
                           std::function<void(const ChangeEventParameter&)> handler) {
  return detail::SubscribeRecord<ChangeEventParameter>(client, ChangeEventTopic(t_num), kQoSChangeEvent,
                                                       std::move(handler));
}
Result<> ListenChangeExtrashotStatus(const Client& client, uint64_t t_num,
                                     std::function<void(const ChangeExtrashotStatusParameter&)> handler) {
  return detail::SubscribeRecord<ChangeExtrashotStatusParameter>(
      client, ChangeExtrashotStatusTopic(t_num), kQoSChangeExtrashotStatus, std::move(handler));
}
Result<> ListenChangeLaneConfig(const Client& client, uint64_t t_num,
                                std::function<void(const ChangeLaneConfigParameter&)> handler) {
  return detail::SubscribeRecord<ChangeLaneConfigParameter>(client, ChangeLaneConfigTopic(t_num),
                                                            kQoSChangeLaneConfig, std::move(handler));
}
Result<> ListenChangeTargetMode(const Client& client, uint64_t t_num,
                                std::function<void(const ChangeTargetModeParameter&)> handler) {
  return detail::SubscribeRecord<ChangeTargetModeParameter>(client, ChangeTargetModeTopic(t_num),
                                                            kQoSChangeTargetMode, std::move(handler));
}
// The handler is taken by value and moved on, so whatever it captured by reference must outlive
// the subscription, not just this call.
Result<> ListenInsertShotList(const Client& client, uint64_t t_num,
                              std::function<void(const InsertShotListParameter&)> handler) {
  return detail::SubscribeRecord<InsertShotListParameter>(client, InsertShotListTopic(t_num),
                                                          kQoSInsertShotList, std::move(handler));
}
// With a QoS of 1 the same command may come twice, so a handler whose action adds something must
// be able to recognise a repeat.
Result<> ListenInsertZero(const Client& client, uint64_t t_num,
                          std::function<void(const InsertZeroParameter&)> handler) {
  return detail::SubscribeRecord<InsertZeroParameter>(client, InsertZeroTopic(t_num), kQoSInsertZero,
                                                      std::move(handler));
}
Result<> ListenReadyExtrashot(const Client& client, uint64_t t_num,
                              std::function<void(const ReadyExtrashotParameter&)> handler) {
  return detail::SubscribeRecord<ReadyExtrashotParameter>(client, ReadyExtrashotTopic(t_num),
                                                          kQoSReadyExtrashot, std::move(handler));
}
// The type argument chooses how the payload is decoded. It must be the record type that the
// matching request sends, because the topic itself carries no type and a mismatch would show only
// as fields left at their defaults.
Result<> ListenRestoreLog(const Client& client, uint64_t t_num,
                          std::function<void(const RestoreLogParameter&)> handler) {
  return detail::SubscribeRecord<RestoreLogParameter>(client, RestoreLogTopic(t_num), kQoSRestoreLog,
                                                      std::move(handler));
}

}  // namespace volara::mqtt::ope
