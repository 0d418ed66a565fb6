#pragma once

// The range officer's commands and questions as they reach the lane's components: lane messaging
// turns each incoming message into one of these events, and the target link and the scoring engine
// subscribe to them. The payload types below are the contract between emitter and subscribers (the
// bus hands a payload over by type): a command carries its record as it arrived, a question carries
// its request and the reply on which exactly one answer goes back.

#include "common/bus/bus.h"
#include "common/mqtt/ope/parameters.h"
#include "common/mqtt/req/parameters.h"

namespace volara::lane {

// Commands; payload: the record of the same name without "Requested", + "Parameter".
inline constexpr const char* kRequestedChangeDisabledStatus =
    "RequestedChangeDisabledStatus";  // ope::ChangeDisabledStatusParameter
inline constexpr const char* kRequestedChangeExtrashotStatus =
    "RequestedChangeExtrashotStatus";  // ope::ChangeExtrashotStatusParameter
inline constexpr const char* kRequestedChangeEvent = "RequestedChangeEvent";  // ope::ChangeEventParameter
inline constexpr const char* kRequestedChangeLaneConfig =
    "RequestedChangeLaneConfig";  // ope::ChangeLaneConfigParameter
inline constexpr const char* kRequestedChangeTargetMode =
    "RequestedChangeTargetMode";  // ope::ChangeTargetModeParameter
inline constexpr const char* kRequestedInsertShotList =
    "RequestedInsertShotList";                                              // ope::InsertShotListParameter
inline constexpr const char* kRequestedInsertZero = "RequestedInsertZero";  // ope::InsertZeroParameter
inline constexpr const char* kRequestedReadyExtrashot =
    "RequestedReadyExtrashot";                                              // ope::ReadyExtrashotParameter
inline constexpr const char* kRequestedRestoreLog = "RequestedRestoreLog";  // ope::RestoreLogParameter

// Questions; payload: the Question type named beside each.
inline constexpr const char* kRequestedShotList = "RequestedShotList";
inline constexpr const char* kRequestedShotLogList = "RequestedShotLogList";
inline constexpr const char* kRequestedShotLog = "RequestedShotLog";
inline constexpr const char* kRequestedEventScore = "RequestedEventScore";
inline constexpr const char* kRequestedEvent = "RequestedEvent";

using ShotListQuestion =
    bus::Question<mqtt::req::ReqestShotListParameter, mqtt::req::ResponseShotListParameter>;
using ShotLogListQuestion =
    bus::Question<mqtt::req::ReqestShotLogListParameter, mqtt::req::ResponseShotLogListParameter>;
using ShotLogQuestion = bus::Question<mqtt::req::ReqestShotLogParameter, mqtt::req::ResponseShotLogParameter>;
using EventScoreQuestion =
    bus::Question<mqtt::req::ReqestEventScoreParameter, mqtt::req::ResponseEventScoreParameter>;
using EventQuestion = bus::Question<mqtt::req::ReqestEventParameter, mqtt::req::ResponseEventParameter>;

}  // namespace volara::lane
