/*
 * Serves the view's settings from one in-memory copy that a mutex guards, with each setter saving
 * the whole configuration before it releases the lock. Getters return copies, so a caller's change
 * takes effect only through a setter. The broker password is held encrypted and converted on the
 * way in and out.
 */
#include "view/pkg/config/config_api.h"

#include "common/util/cipher.h"
#include "common/util/config.h"
#include "common/util/logger.h"

namespace volara::view::config {

void ConfigApi::LoadCoonfig() {
  std::lock_guard lock(mu_);
  util::LoadCoonfig(entity::kAppView, config_);
  VLOG_DEBUG("Loaded config file.");
}

void ConfigApi::SaveConfig() {
  std::lock_guard lock(mu_);
  SaveLocked();
}

// The caller must already hold mu_, as SaveConfig and the setters do, so that one consistent state
// is written.
void ConfigApi::SaveLocked() {
  util::SaveConfig(entity::kAppView, config_);
  VLOG_DEBUG("Saved config file.");
}

ConnectionConfig ConfigApi::GetConnectionConfig() {
  std::lock_guard lock(mu_);
  return config_.Connection;
}

void ConfigApi::SetConnectionConfig(const ConnectionConfig& c) {
  std::lock_guard lock(mu_);
  config_.Connection = c;
  SaveLocked();
}

ApplicationConfig ConfigApi::GetApplicationConfig() {
  std::lock_guard lock(mu_);
  return config_.Application;
}

void ConfigApi::SetApplicationConfig(const ApplicationConfig& c) {
  std::lock_guard lock(mu_);
  config_.Application = c;
  SaveLocked();
}

ViewConfig ConfigApi::GetViewConfig() {
  std::lock_guard lock(mu_);
  return config_.View;
}

void ConfigApi::SetViewConfig(const ViewConfig& c) {
  std::lock_guard lock(mu_);
  config_.View = c;
  SaveLocked();
}

BrokerConfig ConfigApi::GetBrokerConfig() {
  BrokerConfig out;
  {
    // The lock covers only the copy; decryption works on the local value, so the stored password
    // stays encrypted.
    std::lock_guard lock(mu_);
    out = config_.Broker;
  }
  out.Password = util::Decrypt(out.Password);
  return out;
}

void ConfigApi::SetBrokerConfig(const BrokerConfig& c) {
  BrokerConfig stored = c;
  stored.Password = util::Encrypt(c.Password);
  std::lock_guard lock(mu_);
  config_.Broker = stored;
  SaveLocked();
}

}  // namespace volara::view::config
