#pragma once

// The range officer's commands and questions as they reach the lane's components: lane messaging
// turns each incoming message into one of these events, and the target link and the scoring engine
// subscribe to them. Each descriptor fixes its payload for emitter and subscribers: a command carries its
// record as it arrived, a question carries its request and the reply on which exactly one answer goes back.

#include <tuple>

#include "common/bus/bus.h"
#include "common/mqtt/ope/parameters.h"
#include "common/mqtt/req/parameters.h"

namespace volara::lane {

using ShotListQuestion =
    bus::Question<mqtt::req::ReqestShotListParameter, mqtt::req::ResponseShotListParameter>;
using ShotLogListQuestion =
    bus::Question<mqtt::req::ReqestShotLogListParameter, mqtt::req::ResponseShotLogListParameter>;
using ShotLogQuestion = bus::Question<mqtt::req::ReqestShotLogParameter, mqtt::req::ResponseShotLogParameter>;
using EventScoreQuestion =
    bus::Question<mqtt::req::ReqestEventScoreParameter, mqtt::req::ResponseEventScoreParameter>;
using EventQuestion = bus::Question<mqtt::req::ReqestEventParameter, mqtt::req::ResponseEventParameter>;

// Commands.
inline constexpr bus::Event<mqtt::ope::ChangeDisabledStatusParameter> kRequestedChangeDisabledStatus{
    "RequestedChangeDisabledStatus"};
inline constexpr bus::Event<mqtt::ope::ChangeExtrashotStatusParameter> kRequestedChangeExtrashotStatus{
    "RequestedChangeExtrashotStatus"};
inline constexpr bus::Event<mqtt::ope::ChangeEventParameter> kRequestedChangeEvent{"RequestedChangeEvent"};
inline constexpr bus::Event<mqtt::ope::ChangeLaneConfigParameter> kRequestedChangeLaneConfig{
    "RequestedChangeLaneConfig"};
inline constexpr bus::Event<mqtt::ope::ChangeTargetModeParameter> kRequestedChangeTargetMode{
    "RequestedChangeTargetMode"};
inline constexpr bus::Event<mqtt::ope::InsertShotListParameter> kRequestedInsertShotList{
    "RequestedInsertShotList"};
inline constexpr bus::Event<mqtt::ope::InsertZeroParameter> kRequestedInsertZero{"RequestedInsertZero"};
inline constexpr bus::Event<mqtt::ope::ReadyExtrashotParameter> kRequestedReadyExtrashot{
    "RequestedReadyExtrashot"};
inline constexpr bus::Event<mqtt::ope::RestoreLogParameter> kRequestedRestoreLog{"RequestedRestoreLog"};

// Questions.
inline constexpr bus::Event<ShotListQuestion> kRequestedShotList{"RequestedShotList"};
inline constexpr bus::Event<ShotLogListQuestion> kRequestedShotLogList{"RequestedShotLogList"};
inline constexpr bus::Event<ShotLogQuestion> kRequestedShotLog{"RequestedShotLog"};
inline constexpr bus::Event<EventScoreQuestion> kRequestedEventScore{"RequestedEventScore"};
inline constexpr bus::Event<EventQuestion> kRequestedEvent{"RequestedEvent"};

// The page sees every command and, of a question, its request.
inline constexpr std::tuple kRequestedEvents{kRequestedChangeDisabledStatus, kRequestedChangeExtrashotStatus,
                                             kRequestedChangeEvent,          kRequestedChangeLaneConfig,
                                             kRequestedChangeTargetMode,     kRequestedInsertShotList,
                                             kRequestedInsertZero,           kRequestedReadyExtrashot,
                                             kRequestedRestoreLog,           kRequestedShotList,
                                             kRequestedShotLogList,          kRequestedShotLog,
                                             kRequestedEventScore,           kRequestedEvent};

}  // namespace volara::lane
