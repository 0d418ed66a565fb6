#include "control/pkg/mqtt/mqtt_event.h"

namespace volara::control::mqtt {

void EmitChangedBrokerStatus(bus::Context* ctx, std::string status) {
  bus::EmitChecked(ctx, kEventCategory, kChangedBrokerStatusEvent, std::move(status));
}
void EmitReceivedTargetInfo(bus::Context* ctx, entity::TargetInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedTargetInfoEvent, std::move(info));
}
void EmitReceivedEventScore(bus::Context* ctx, entity::EventScore score) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedEventScoreEvent, std::move(score));
}
void EmitReceivedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedLatestShotEvent, std::move(shot));
}
void EmitReceivedDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedDisabledStatusEvent, std::move(shot));
}
void EmitReceivedLogRestored(bus::Context* ctx, entity::LogRestoredInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedLogRestoredEvent, std::move(info));
}

void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback) {
  bus::HandleChecked<std::string>(ctx, kEventCategory, kChangedBrokerStatusEvent, std::move(callback));
}
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback) {
  bus::HandleChecked<entity::TargetInfo>(ctx, kEventCategory, kReceivedTargetInfoEvent, std::move(callback));
}
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback) {
  bus::HandleChecked<entity::EventScore>(ctx, kEventCategory, kReceivedEventScoreEvent, std::move(callback));
}
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback) {
  bus::HandleChecked<entity::ConfirmedShot>(ctx, kEventCategory, kReceivedLatestShotEvent, std::move(callback));
}
void HandleReceivedDisabledStatus(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback) {
  bus::HandleChecked<entity::ConfirmedShot>(ctx, kEventCategory, kReceivedDisabledStatusEvent, std::move(callback));
}
void HandleReceivedLogRestored(bus::Context* ctx, std::function<void(const entity::LogRestoredInfo&)> callback) {
  bus::HandleChecked<entity::LogRestoredInfo>(ctx, kEventCategory, kReceivedLogRestoredEvent, std::move(callback));
}

}  // namespace volara::control::mqtt
