#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/target/target_api.h"
#include "lane/pkg/target/target_event.h"

namespace volara::target {

void TargetApi::InitHandler() {
  if (ctx_ == nullptr) return;
  // Every new event begins with sighting shots.
  bus::HandleChecked<mqtt::ope::ChangeEventParameter>(ctx_, kCategory, lane::kRequestedChangeEvent,
                                                      [this](const auto&) { ChangeTargetMode(entity::kModeSighting); });
  bus::HandleChecked<mqtt::ope::ChangeTargetModeParameter>(
      ctx_, kCategory, lane::kRequestedChangeTargetMode, [this](const auto& p) { ChangeTargetMode(p.Mode); });
}

}  // namespace volara::target
