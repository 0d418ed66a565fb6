#include "lane/pkg/target/target_api.h"

namespace volara::target {

void TargetApi::InitHandler() {
  if (ctx_ == nullptr) return;
}

}  // namespace volara::target
