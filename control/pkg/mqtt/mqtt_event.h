#pragma once

// Events of control messaging (category "Mqtt"): the broker status and what the followed lanes
// report on their monitor topics, passed on as received.

#include <functional>
#include <string>
#include <tuple>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor_event.h"

namespace volara::control::mqtt {

inline constexpr const char* kEventCategory = "Mqtt";
inline constexpr bus::Event<std::string> kChangedBrokerStatusEvent{"ChangedBrokerStatus"};
// Named as in view, which receives the same monitor topics.
using volara::mqtt::monitor::kReceivedEventScoreEvent;
using volara::mqtt::monitor::kReceivedLatestShotEvent;
using volara::mqtt::monitor::kReceivedMatchClockEvent;
using volara::mqtt::monitor::kReceivedTargetInfoEvent;
inline constexpr bus::Event<entity::ConfirmedShot> kReceivedDisabledStatusEvent{"ReceivedDisabledStatus"};
inline constexpr bus::Event<entity::LogRestoredInfo> kReceivedLogRestoredEvent{"ReceivedLogRestored"};
// A followed lane has just (re)connected to the broker: what it did while away is only in its shot list.
inline constexpr bus::Event<entity::NewTargetSignal> kReceivedNewTargetSignalEvent{"ReceivedNewTargetSignal"};

// Payload: "CONNECTING", "CONNECTED" or "DISCONNECTED".
void EmitChangedBrokerStatus(bus::Context* ctx, std::string status);
void EmitReceivedTargetInfo(bus::Context* ctx, entity::TargetInfo info);
void EmitReceivedEventScore(bus::Context* ctx, entity::EventScore score);
void EmitReceivedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot);
void EmitReceivedDisabledStatus(bus::Context* ctx, entity::ConfirmedShot shot);
void EmitReceivedLogRestored(bus::Context* ctx, entity::LogRestoredInfo info);
void EmitReceivedNewTargetSignal(bus::Context* ctx, entity::NewTargetSignal signal);
void EmitReceivedMatchClock(bus::Context* ctx, volara::mqtt::monitor::MatchClockInfo info);

// A component that follows several of these events passes one group, so it sees them in emission order.
using Group = bus::Bus::Group;
void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback,
                               Group group = bus::Bus::kOwnExecutor);
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback,
                              Group group = bus::Bus::kOwnExecutor);
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback,
                              Group group = bus::Bus::kOwnExecutor);
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback,
                              Group group = bus::Bus::kOwnExecutor);
void HandleReceivedDisabledStatus(bus::Context* ctx,
                                  std::function<void(const entity::ConfirmedShot&)> callback,
                                  Group group = bus::Bus::kOwnExecutor);
void HandleReceivedLogRestored(bus::Context* ctx,
                               std::function<void(const entity::LogRestoredInfo&)> callback,
                               Group group = bus::Bus::kOwnExecutor);
void HandleReceivedNewTargetSignal(bus::Context* ctx,
                                   std::function<void(const entity::NewTargetSignal&)> callback,
                                   Group group = bus::Bus::kOwnExecutor);
void HandleReceivedMatchClock(bus::Context* ctx,
                              std::function<void(const volara::mqtt::monitor::MatchClockInfo&)> callback,
                              Group group = bus::Bus::kOwnExecutor);

inline constexpr std::tuple kEvents{kChangedBrokerStatusEvent,     kReceivedTargetInfoEvent,
                                    kReceivedEventScoreEvent,      kReceivedLatestShotEvent,
                                    kReceivedDisabledStatusEvent,  kReceivedLogRestoredEvent,
                                    kReceivedNewTargetSignalEvent, kReceivedMatchClockEvent};

}  // namespace volara::control::mqtt
