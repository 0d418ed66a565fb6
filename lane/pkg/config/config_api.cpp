/*
 * Stores new application settings first, then calls the one registered listener on the caller's
 * thread, outside the mutex, so the listener may register a replacement.
 */
#include "lane/pkg/config/config_api.h"

namespace volara::lane::config {

void ConfigApi::SetApplicationConfig(const ApplicationConfig& c) {
  file_.Set(&LaneConfig::Application, c);
  std::function<void(const ApplicationConfig&)> fn;
  {
    util::MutexLock lock(mu_);
    fn = on_app_changed_;
  }
  if (fn) fn(c);
}

void ConfigApi::OnApplicationConfigChanged(std::function<void(const ApplicationConfig&)> fn) {
  util::MutexLock lock(mu_);
  on_app_changed_ = std::move(fn);
}

}  // namespace volara::lane::config
