#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/target/target_api.h"
#include "lane/pkg/target/target_event.h"

namespace volara::target {

void TargetApi::InitHandler() {
  if (ctx_ == nullptr) return;
  // One executor for both, so "new event" followed at once by "match" ends in match.
  const auto commands = ctx_->bus.NewGroup();
  // Every new event begins with sighting shots.
  bus::HandleChecked(
      ctx_, kCategory, lane::kRequestedChangeEvent,
      [this](const auto&) { ChangeTargetMode(entity::kModeSighting); }, commands);
  bus::HandleChecked(
      ctx_, kCategory, lane::kRequestedChangeTargetMode, [this](const auto& p) { ChangeTargetMode(p.Mode); },
      commands);
}

}  // namespace volara::target
