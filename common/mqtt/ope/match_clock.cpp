/*
 * Sends and receives one lane's match clock, with sender and listener building the path through
 * the same function so that they cannot drift apart.
 */
#include "common/mqtt/ope/match_clock.h"

#include "common/mqtt/family.h"
#include "common/util/log_if_failed.h"

namespace volara::mqtt::ope {

// Lane 5 gives "lane/ope/5/match-clock", still without the "volara/v2/" prefix seen on the wire.
std::string MatchClockTopic(uint64_t t_num) {
  return detail::NumberedTopic("lane/ope/", t_num, "/match-clock");
}

void RequestMatchClock(const Client& client, const MatchClockParameter& param) {
  util::LogIfFailed(Publish(client, MatchClockTopic(param.TNum), kQoSMatchClock, true, param),
                    "Match clock command is not sent.", {{"TargetNumber", param.TNum}});
}

// Nothing is checked here: the handler has to run CheckMatchClock itself before applying a
// command.
Result<> ListenMatchClock(const Client& client, uint64_t t_num,
                          std::function<void(const MatchClockParameter&)> handler) {
  return detail::SubscribeRecord<MatchClockParameter>(client, MatchClockTopic(t_num), kQoSMatchClock,
                                                      std::move(handler));
}

}  // namespace volara::mqtt::ope
