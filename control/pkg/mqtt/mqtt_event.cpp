/*
 * Binds each control messaging event to its payload type, so that callers need not name category
 * or event themselves. An Emit function hands its payload to the bus and the matching Handle
 * function registers a callback; the two meet through the same category and event constant, and a
 * mismatch would leave the callback unheard. Nothing is kept or checked here.
 */
#include "control/pkg/mqtt/mqtt_event.h"

namespace volara::control::mqtt {

// The text goes out as given, so the caller has to keep to the three status words listed in the
// header.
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
// Has the same payload type as the latest shot. The event constant alone tells them apart, so
// mixing up the two would still compile.
void EmitReceivedDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedDisabledStatusEvent, std::move(shot));
}
// Passes info as an lvalue, where the other functions move their payload.
void EmitReceivedLogRestored(bus::Context* ctx, entity::LogRestoredInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedLogRestoredEvent, info);
}
void EmitReceivedNewTargetSignal(bus::Context* ctx, entity::NewTargetSignal signal) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedNewTargetSignalEvent, std::move(signal));
}
void EmitReceivedMatchClock(bus::Context* ctx, volara::mqtt::monitor::MatchClockInfo info) {
  bus::EmitChecked(ctx, kEventCategory, kReceivedMatchClockEvent, std::move(info));
}

// The group decides on ordering: handlers sharing one see their events as emitted, while the
// default gives each its own executor and no order between them. The same holds for the Handle
// functions below.
void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback,
                               Group group) {
  bus::HandleChecked(ctx, kEventCategory, kChangedBrokerStatusEvent, std::move(callback), group);
}
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback,
                              Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedTargetInfoEvent, std::move(callback), group);
}
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback,
                              Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedEventScoreEvent, std::move(callback), group);
}
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback,
                              Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedLatestShotEvent, std::move(callback), group);
}
// The callback type equals that of HandleReceivedLatestShot, so one function can serve both, but
// it cannot tell from its argument which event called it.
void HandleReceivedDisabledStatus(bus::Context* ctx,
                                  std::function<void(const entity::ConfirmedShot&)> callback, Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedDisabledStatusEvent, std::move(callback), group);
}
void HandleReceivedLogRestored(bus::Context* ctx,
                               std::function<void(const entity::LogRestoredInfo&)> callback, Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedLogRestoredEvent, std::move(callback), group);
}

void HandleReceivedNewTargetSignal(bus::Context* ctx,
                                   std::function<void(const entity::NewTargetSignal&)> callback,
                                   Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedNewTargetSignalEvent, std::move(callback), group);
}

void HandleReceivedMatchClock(bus::Context* ctx,
                              std::function<void(const volara::mqtt::monitor::MatchClockInfo&)> callback,
                              Group group) {
  bus::HandleChecked(ctx, kEventCategory, kReceivedMatchClockEvent, std::move(callback), group);
}

}  // namespace volara::control::mqtt
