#pragma once

// The standing of a running final, as control publishes it for the audience: one retained topic,
// control/monitor/final, so a view or a results website that connects half-way through sees the
// board at once. The payload is control's final board as JSON; an empty board (no "status") means no
// final is running.

#include <functional>
#include <string>

#include "common/entity/json.h"
#include "common/mqtt/client.h"

namespace volara::mqtt::finalboard {

inline constexpr uint8_t kQoSFinalBoard = 1;

std::string FinalBoardTopic();

// Retained: the broker keeps the last board for every later subscriber.
void PublishFinalBoard(const Client& client, const entity::Json& board);
// A payload that is not a JSON object reaches the handler as an empty object.
Result<> SubscribeFinalBoard(const Client& client, std::function<void(const entity::Json&)> handler);
void UnsubscribeFinalBoard(const Client& client);

}  // namespace volara::mqtt::finalboard
