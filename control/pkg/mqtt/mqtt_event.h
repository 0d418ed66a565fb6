#pragma once

// Events of control messaging (category "Mqtt"): the broker status and what the followed lanes
// report on their monitor topics, passed on as received.

#include <functional>
#include <string>

#include "common/bus/bus.h"
#include "common/entity/entity.h"

namespace volara::control::mqtt {

inline constexpr const char* kEventCategory = "Mqtt";
inline constexpr const char* kChangedBrokerStatusEvent = "ChangedBrokerStatus";
inline constexpr const char* kReceivedTargetInfoEvent = "ReceivedTargetInfo";
inline constexpr const char* kReceivedEventScoreEvent = "ReceivedEventScore";
inline constexpr const char* kReceivedLatestShotEvent = "ReceivedLatestShot";
inline constexpr const char* kReceivedDisabledStatusEvent = "ReceivedDisabledStatus";
inline constexpr const char* kReceivedLogRestoredEvent = "ReceivedLogRestored";

// Payload: "CONNECTING", "CONNECTED" or "DISCONNECTED".
void EmitChangedBrokerStatus(bus::Context* ctx, std::string status);
void EmitReceivedTargetInfo(bus::Context* ctx, entity::TargetInfo info);
void EmitReceivedEventScore(bus::Context* ctx, entity::EventScore score);
void EmitReceivedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot);
void EmitReceivedDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot);
void EmitReceivedLogRestored(bus::Context* ctx, entity::LogRestoredInfo info);

void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback);
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback);
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback);
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback);
void HandleReceivedDisabledStatus(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback);
void HandleReceivedLogRestored(bus::Context* ctx, std::function<void(const entity::LogRestoredInfo&)> callback);

}  // namespace volara::control::mqtt
