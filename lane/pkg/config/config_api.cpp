#include "lane/pkg/config/config_api.h"

#include "common/util/cipher.h"
#include "common/util/config.h"
#include "common/util/logger.h"

namespace volara::lane::config {

void ConfigApi::LoadCoonfig() {
  std::lock_guard lock(mu_);
  util::LoadCoonfig(entity::kAppLane, config_);
  VLOG_DEBUG("Loaded config file.");
}

void ConfigApi::SaveConfig() {
  std::lock_guard lock(mu_);
  SaveLocked();
}

void ConfigApi::SaveLocked() {
  util::SaveConfig(entity::kAppLane, config_);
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
  std::function<void(const ApplicationConfig&)> fn;
  {
    std::lock_guard lock(mu_);
    config_.Application = c;
    SaveLocked();
    fn = on_app_changed_;
  }
  if (fn) fn(c);
}

TargetConfig ConfigApi::GetTargetConfig() {
  std::lock_guard lock(mu_);
  return config_.Target;
}

void ConfigApi::SetTargetConfig(const TargetConfig& c) {
  std::lock_guard lock(mu_);
  config_.Target = c;
  SaveLocked();
}

BrokerConfig ConfigApi::GetBrokerConfig() {
  BrokerConfig out;
  {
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

void ConfigApi::OnApplicationConfigChanged(std::function<void(const ApplicationConfig&)> fn) {
  std::lock_guard lock(mu_);
  on_app_changed_ = std::move(fn);
}

}  // namespace volara::lane::config
