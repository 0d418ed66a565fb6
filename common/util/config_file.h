#pragma once

// A program's config.toml held in memory: its tables read and replaced whole under one lock, the
// file written on every change under that same lock, so two quick changes land in the file in order.
//
//   ConfigFile<LaneConfig> file(entity::kAppLane);
//   file.Load();                                            // file values over the defaults
//   file.Set(&LaneConfig::Target, target);                  // and config.toml follows
//   BrokerConfig b = file.GetSecret(&LaneConfig::Broker, &BrokerConfig::Password);

#include <string>
#include <type_traits>

#include "common/util/cipher.h"
#include "common/util/config.h"
#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::util {

template <class Config>
class ConfigFile {
 public:
  explicit ConfigFile(std::string app_name) : app_name_(std::move(app_name)) {}

  void Load() {
    util::MutexLock lock(mu_);
    LoadCoonfig(app_name_, config_);
    VLOG_DEBUG("Loaded config file.");
  }

  void Save() {
    util::MutexLock lock(mu_);
    SaveLocked();
  }

  template <class Table>
  Table Get(Table Config::*table) const {
    util::MutexLock lock(mu_);
    return config_.*table;
  }

  template <class Table>
  void Set(Table Config::*table, const Table& value) {
    util::MutexLock lock(mu_);
    config_.*table = value;
    SaveLocked();
  }

  // A table with a secret field, kept encrypted in memory and in the file and plain for the caller.
  // The secret may be a field of a record the table extends (the shared BrokerConfig).
  template <class Table>
  Table GetSecret(Table Config::*table, std::string std::type_identity_t<Table>::*secret) const {
    Table out = Get(table);
    out.*secret = Decrypt(out.*secret);
    return out;
  }

  // The secret is encrypted with a fresh vector on every change.
  template <class Table>
  void SetSecret(Table Config::*table, std::string std::type_identity_t<Table>::*secret, const Table& value) {
    Table stored = value;
    stored.*secret = Encrypt(value.*secret);
    Set(table, stored);
  }

 private:
  void SaveLocked() const REQUIRES(mu_) {
    SaveConfig(app_name_, config_);
    VLOG_DEBUG("Saved config file.");
  }

  const std::string app_name_;
  mutable util::Mutex mu_;  // guards config_ and the writing of config.toml
  Config config_ GUARDED_BY(mu_);
};

}  // namespace volara::util
