/*
 * Ties each messaging event to the "Mqtt" category and its payload type, so that sender and
 * receiver can't disagree on either. The Emit functions hand a payload to bus::EmitChecked, the
 * Handle functions register a callback through bus::HandleChecked, both with the same event
 * constant. The match clock, trace thinning and the final board have an Emit function only; a
 * receiver in C++ subscribes to their constants on the bus.
 */
#include "view/pkg/mqtt/mqtt_event.h"

namespace volara::view::mqtt {

// Payloads come by value and are moved on: a caller that moves its record in, as MqttApi::Deliver
// does, makes no copy here.
void EmitChangedBrokerStatus(bus::Context* ctx, std::string status) {
  bus::EmitChecked(ctx, kEventCategory, kChangedBrokerStatusEvent, std::move(status));
}
void EmitReceivedTargetInfo(bus::Context* ctx, entity::TargetInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedTargetInfoEvent, std::move(info));
}
void EmitReceivedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedLatestShotEvent, std::move(shot));
}
void EmitReceivedEventScore(bus::Context* ctx, entity::EventScore score) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedEventScoreEvent, std::move(score));
}
void EmitReceivedTrajectory(bus::Context* ctx, entity::Trajectory point) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedTrajectoryEvent, std::move(point));
}
void EmitReceivedMatchClock(bus::Context* ctx, volara::mqtt::monitor::MatchClockInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedMatchClockEvent, std::move(info));
}

void EmitChangedTraceThinning(bus::Context* ctx, bool thinning) {
  bus::EmitChecked(ctx, kEventCategory, kChangedTraceThinningEvent, thinning);
}

// MqttApi calls this after storing the board and releasing its lock, so a receiver may call
// GetFinalBoard without blocking on the sender.
void EmitReceivedFinalBoard(bus::Context* ctx, entity::Json board) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedFinalBoardEvent, std::move(board));
}

// Callbacks see the payload by const reference, so one that keeps a record makes its own copy.
void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kChangedBrokerStatusEvent, std::move(callback));
}
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedTargetInfoEvent, std::move(callback));
}
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedLatestShotEvent, std::move(callback));
}
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedEventScoreEvent, std::move(callback));
}
void HandleReceivedTrajectory(bus::Context* ctx, std::function<void(const entity::Trajectory&)> callback) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedTrajectoryEvent, std::move(callback));
}

}  // namespace volara::view::mqtt
