/*
 * Typed wrappers that put the clock's two announcements on the bus and subscribe to them, so that
 * sender and receiver agree on category, event and payload type; emitters take their payload by
 * value and move it on to the bus.
 */
#include "lane/pkg/clock/clock_event.h"

namespace volara::clock {

void EmitChangedLateShots(bus::Context* ctx, std::vector<std::string> ids) {
  bus::EmitChecked(ctx, kCategory, kChangedLateShots, std::move(ids));
}
void HandleChangedLateShots(bus::Context* ctx, std::function<void(const std::vector<std::string>&)> handler,
                            bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedLateShots, std::move(handler), group);
}

void EmitChangedMatchClock(bus::Context* ctx, entity::MatchClock clock) {
  bus::EmitChecked(ctx, kCategory, kChangedMatchClock, std::move(clock));
}
void HandleChangedMatchClock(bus::Context* ctx, std::function<void(const entity::MatchClock&)> handler,
                             bus::Bus::Group group) {
  bus::HandleChecked(ctx, kCategory, kChangedMatchClock, std::move(handler), group);
}

}  // namespace volara::clock
