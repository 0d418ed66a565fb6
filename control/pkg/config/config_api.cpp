/*
 * Keeps the settings in memory behind one mutex: getters return copies, and setters replace a
 * table and write the whole record out before the lock is released. Loading and saving take the
 * same lock, so a reader sees a table either before or after a change.
 */
#include "control/pkg/config/config_api.h"

#include "common/util/config.h"
#include "common/util/logger.h"

namespace volara::control::config {

PrintConfig ConfigApi::GetPrintConfig() const {
  std::lock_guard lock(mu_);
  return config_.Print;
}

void ConfigApi::SetPrintConfig(const PrintConfig& config) {
  std::lock_guard lock(mu_);
  config_.Print = config;
  SaveLocked();
}

DataLinkConfig ConfigApi::GetDataLinkConfig() const {
  std::lock_guard lock(mu_);
  return config_.DataLink;
}

void ConfigApi::SetDataLinkConfig(const DataLinkConfig& config) {
  std::lock_guard lock(mu_);
  config_.DataLink = config;
  SaveLocked();
}

void ConfigApi::LoadCoonfig() {
  std::lock_guard lock(mu_);
  util::LoadCoonfig(app_name_, config_);
  VLOG_DEBUG("Loaded config file.");
}

void ConfigApi::SaveConfig() {
  std::lock_guard lock(mu_);
  SaveLocked();
}

// Takes no lock itself; each caller already holds mu_.
void ConfigApi::SaveLocked() const {
  // Held across the write so two quick sets cannot land in the file in the wrong order.
  util::SaveConfig(app_name_, config_);
  VLOG_DEBUG("Saved config file.");
}

}  // namespace volara::control::config
