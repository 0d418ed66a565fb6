#pragma once

// Commands from control to one lane: lane/ope/<n>/<command>. Sending does not wait and learns
// nothing; the lane reports outcomes on its monitor topics. Commands that must not be applied twice
// (inserting shots or a zero, restoring a log) travel with QoS 2, the others with QoS 1.

#include <cstdint>
#include <functional>
#include <string>

#include "common/mqtt/client.h"
#include "common/mqtt/ope/parameters.h"

namespace volara::mqtt::ope {

inline constexpr uint8_t kQoSChangeDisabledStatus = 1;
inline constexpr uint8_t kQoSChangeEvent = 1;
inline constexpr uint8_t kQoSChangeExtrashotStatus = 1;
inline constexpr uint8_t kQoSChangeLaneConfig = 1;
inline constexpr uint8_t kQoSChangeTargetMode = 1;
inline constexpr uint8_t kQoSInsertShotList = 2;
inline constexpr uint8_t kQoSInsertZero = 2;
inline constexpr uint8_t kQoSReadyExtrashot = 1;
inline constexpr uint8_t kQoSRestoreLog = 2;

std::string ChangeDisabledStatusTopic(uint64_t t_num);
std::string ChangeEventTopic(uint64_t t_num);
std::string ChangeExtrashotStatusTopic(uint64_t t_num);
std::string ChangeLaneConfigTopic(uint64_t t_num);
std::string ChangeTargetModeTopic(uint64_t t_num);
std::string InsertShotListTopic(uint64_t t_num);
std::string InsertZeroTopic(uint64_t t_num);
std::string ReadyExtrashotTopic(uint64_t t_num);
std::string RestoreLogTopic(uint64_t t_num);

// Sending side: the topic's number is the record's "tNum". A command sent while disconnected is lost.
void RequestChangeDisabledStatus(const Client& client, const ChangeDisabledStatusParameter& param);
void RequestChangeEvent(const Client& client, const ChangeEventParameter& param);
void RequestChangeExtrashotStatus(const Client& client, const ChangeExtrashotStatusParameter& param);
void RequestChangeLaneConfig(const Client& client, const ChangeLaneConfigParameter& param);
void RequestChangeTargetMode(const Client& client, const ChangeTargetModeParameter& param);
void RequestInsertShotList(const Client& client, const InsertShotListParameter& param);
void RequestInsertZero(const Client& client, const InsertZeroParameter& param);
void RequestReadyExtrashot(const Client& client, const ReadyExtrashotParameter& param);
void RequestRestoreLog(const Client& client, const RestoreLogParameter& param);

// Receiving side: subscribes for the lane's own number. The payload's "tNum" is not compared with it;
// a payload that does not decode arrives as a record with empty fields.
Result<> ListenChangeDisabledStatus(const Client& client, uint64_t t_num,
                                    std::function<void(const ChangeDisabledStatusParameter&)> handler);
Result<> ListenChangeEvent(const Client& client, uint64_t t_num,
                           std::function<void(const ChangeEventParameter&)> handler);
Result<> ListenChangeExtrashotStatus(const Client& client, uint64_t t_num,
                                     std::function<void(const ChangeExtrashotStatusParameter&)> handler);
Result<> ListenChangeLaneConfig(const Client& client, uint64_t t_num,
                                std::function<void(const ChangeLaneConfigParameter&)> handler);
Result<> ListenChangeTargetMode(const Client& client, uint64_t t_num,
                                std::function<void(const ChangeTargetModeParameter&)> handler);
Result<> ListenInsertShotList(const Client& client, uint64_t t_num,
                              std::function<void(const InsertShotListParameter&)> handler);
Result<> ListenInsertZero(const Client& client, uint64_t t_num,
                          std::function<void(const InsertZeroParameter&)> handler);
Result<> ListenReadyExtrashot(const Client& client, uint64_t t_num,
                              std::function<void(const ReadyExtrashotParameter&)> handler);
Result<> ListenRestoreLog(const Client& client, uint64_t t_num,
                          std::function<void(const RestoreLogParameter&)> handler);

}  // namespace volara::mqtt::ope
