/*
 * Carries a lane's match clock over its own numbered topic, leaving encoding, decoding and failed
 * sends to the shared record helpers.
 */
#include "common/mqtt/monitor/match_clock.h"

#include "common/mqtt/family.h"

namespace volara::mqtt::monitor {

std::string MatchClockInfoTopic(uint64_t t_num) {
  return detail::NumberedTopic("lane/monitor/", t_num, "/match-clock");
}

void PublishMatchClock(const Client& client, uint64_t t_num, const MatchClockInfo& info) {
  // PublishRecord does not retain the message, so a new subscriber sees no clock until the next
  // one is sent.
  detail::PublishRecord(client, MatchClockInfoTopic(t_num), 0, info);
}

Result<> SubscribeMatchClock(const Client& client, uint64_t t_num,
                             std::function<void(const MatchClockInfo&)> handler) {
  return detail::SubscribeRecord<MatchClockInfo>(client, MatchClockInfoTopic(t_num), 0, std::move(handler));
}

void UnsubscribeMatchClock(const Client& client, uint64_t t_num) {
  Unsubscribe(client, MatchClockInfoTopic(t_num));
}

}  // namespace volara::mqtt::monitor
