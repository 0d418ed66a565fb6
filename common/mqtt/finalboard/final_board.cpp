/*
 * Sends a JSON board to one fixed topic as a retained message and gives each received board to a
 * handler, always as a JSON object.
 */
#include "common/mqtt/finalboard/final_board.h"

#include "common/util/log_if_failed.h"

namespace volara::mqtt::finalboard {

std::string FinalBoardTopic() { return "control/monitor/final"; }

void PublishFinalBoard(const Client& client, const entity::Json& board) {
  // The next board replaces this one anyway; a board that did not go out is only logged.
  util::LogIfFailed(PublishBytes(client, FinalBoardTopic(), kQoSFinalBoard, true, board.dump()),
                    "Final board is not published.");
}

Result<> SubscribeFinalBoard(const Client& client, std::function<void(const entity::Json&)> handler) {
  return Subscribe(client, FinalBoardTopic(), kQoSFinalBoard,
                   [handler = std::move(handler)](const Message& m) {
                     // With exceptions turned off, parse returns a discarded value for broken
                     // text. That is not an object, so broken text and a valid `[1]` both reach
                     // the handler as {}.
                     entity::Json board = entity::Json::parse(m.Payload, nullptr, false);
                     if (!board.is_object()) board = entity::Json::object();
                     if (handler) handler(board);
                   });
}

void UnsubscribeFinalBoard(const Client& client) { Unsubscribe(client, FinalBoardTopic()); }

}  // namespace volara::mqtt::finalboard
