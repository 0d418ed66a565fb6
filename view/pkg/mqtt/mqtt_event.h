#pragma once

// Events of the view's messaging (category "Mqtt"): the broker status and what the followed lanes
// report on their monitor topics, passed on to the front end as received.

#include <functional>
#include <string>
#include <tuple>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/mqtt/monitor/match_clock.h"
#include "common/mqtt/monitor/monitor_event.h"

namespace volara::view::mqtt {

inline constexpr const char* kEventCategory = "Mqtt";
inline constexpr bus::Event<std::string> kChangedBrokerStatusEvent{"ChangedBrokerStatus"};
// Named as in control, which receives the same monitor topics.
using volara::mqtt::monitor::kReceivedEventScoreEvent;
using volara::mqtt::monitor::kReceivedLatestShotEvent;
using volara::mqtt::monitor::kReceivedMatchClockEvent;
using volara::mqtt::monitor::kReceivedTargetInfoEvent;
inline constexpr bus::Event<entity::Trajectory> kReceivedTrajectoryEvent{"ReceivedTrajectory"};
inline constexpr bus::Event<entity::Json> kReceivedFinalBoardEvent{"ReceivedFinalBoard"};
// Additive: true while the page draws behind the lanes and their traces are thinned, false once it keeps up.
inline constexpr bus::Event<bool> kChangedTraceThinningEvent{"ChangedTraceThinning"};

// Payload: "CONNECTING", "CONNECTED" or "DISCONNECTED".
void EmitChangedBrokerStatus(bus::Context* ctx, std::string status);
void EmitReceivedTargetInfo(bus::Context* ctx, entity::TargetInfo info);
void EmitReceivedLatestShot(bus::Context* ctx, entity::ConfirmedShot shot);
void EmitReceivedEventScore(bus::Context* ctx, entity::EventScore score);
void EmitReceivedTrajectory(bus::Context* ctx, entity::Trajectory point);
// Payload: control's final board as JSON (an empty object or an empty "status": no final runs).
void EmitReceivedFinalBoard(bus::Context* ctx, entity::Json board);
void EmitReceivedMatchClock(bus::Context* ctx, volara::mqtt::monitor::MatchClockInfo info);
void EmitChangedTraceThinning(bus::Context* ctx, bool thinning);

void HandleChangedBrokerStatus(bus::Context* ctx, std::function<void(const std::string&)> callback);
void HandleReceivedTargetInfo(bus::Context* ctx, std::function<void(const entity::TargetInfo&)> callback);
void HandleReceivedLatestShot(bus::Context* ctx, std::function<void(const entity::ConfirmedShot&)> callback);
void HandleReceivedEventScore(bus::Context* ctx, std::function<void(const entity::EventScore&)> callback);
void HandleReceivedTrajectory(bus::Context* ctx, std::function<void(const entity::Trajectory&)> callback);

inline constexpr std::tuple kEvents{kChangedBrokerStatusEvent, kReceivedTargetInfoEvent,
                                    kReceivedLatestShotEvent,  kReceivedEventScoreEvent,
                                    kReceivedTrajectoryEvent,  kReceivedFinalBoardEvent,
                                    kReceivedMatchClockEvent,  kChangedTraceThinningEvent};

}  // namespace volara::view::mqtt
