#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/target/target_event.h"

namespace volara::score {

void ScoreManagerApi::InitHandler() {
  if (ctx_ == nullptr) return;
  target::HandleGeneratedShot(ctx_, [this](const entity::OriginalShot& shot) { ConfirmShot(shot); });
}

}  // namespace volara::score
