#pragma once

// The lane's settings, kept in config.toml of the lane's data folder. Every set saves the file; the
// broker password is stored encrypted and handed out in plain text.

#include <cstdint>
#include <functional>
#include <string>

#include "common/entity/entity.h"
#include "common/mqtt/broker_config.h"
#include "common/util/config_file.h"
#include "common/util/mutex.h"

namespace volara::lane::config {

struct ConnectionConfig {
  static constexpr bool kIsRecord = true;
  bool AutoConnectToTarget = false;
  bool AutoConnectToBroker = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("AutoConnectToTarget", "autoConnectToTarget", s.AutoConnectToTarget);
    v("AutoConnectToBroker", "autoConnectToBroker", s.AutoConnectToBroker);
  }
};

struct ApplicationConfig {
  static constexpr bool kIsRecord = true;
  bool LockMatchButton = false;
  bool Fullscreen = false;
  uint64_t ShotVolume = 100;
  entity::TargetType DefaultTargetType = entity::kTargetPistol;
  entity::Accuracy DefaultAcc = entity::kAccRing;
  bool DefaultTraj = true;
  uint64_t DefaultSeriesesLen = 0;
  // Additive: a tone at 5 and 1 minutes left and at the end of a match-clock period.
  bool ClockSound = true;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("LockMatchButton", "lockMatchButton", s.LockMatchButton);
    v("Fullscreen", "fullscreen", s.Fullscreen);
    v("ShotVolume", "shotVolume", s.ShotVolume);
    v("DefaultTargetType", "defaultTargetType", s.DefaultTargetType);
    v("DefaultAcc", "defaultAcc", s.DefaultAcc);
    v("DefaultTraj", "defaultTraj", s.DefaultTraj);
    v("DefaultSeriesesLen", "defaultSeriesesLen", s.DefaultSeriesesLen);
    v("ClockSound", "clockSound", s.ClockSound);
  }
};

struct TargetConfig {
  static constexpr bool kIsRecord = true;
  std::string ComPort;
  entity::TargetHardware TargetHardware = entity::kHardwareBP216;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("ComPort", "comPort", s.ComPort);
    v("TargetHardware", "targetHardware", s.TargetHardware);
  }
};

// The lane's broker table also holds its own target number.
struct BrokerConfig : volara::mqtt::BrokerConfig {
  uint64_t TargetNumber = 1;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    AccountFields(s, v);
    v("TargetNumber", "targetNumber", s.TargetNumber);
    CertificateFields(s, v);
  }
};

// The whole file: one table per record.
struct LaneConfig {
  static constexpr bool kIsRecord = true;
  ConnectionConfig Connection;
  ApplicationConfig Application;
  TargetConfig Target;
  BrokerConfig Broker;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Connection", "connectionConfig", s.Connection);
    v("Application", "applicationConfig", s.Application);
    v("Target", "targetConfig", s.Target);
    v("Broker", "brokerConfig", s.Broker);
  }
};

class ConfigApi {
 public:
  ConfigApi() = default;

  void LoadCoonfig() { file_.Load(); }
  void SaveConfig() { file_.Save(); }

  ConnectionConfig GetConnectionConfig() { return file_.Get(&LaneConfig::Connection); }
  void SetConnectionConfig(const ConnectionConfig& c) { file_.Set(&LaneConfig::Connection, c); }
  ApplicationConfig GetApplicationConfig() { return file_.Get(&LaneConfig::Application); }
  void SetApplicationConfig(const ApplicationConfig& c);
  TargetConfig GetTargetConfig() { return file_.Get(&LaneConfig::Target); }
  void SetTargetConfig(const TargetConfig& c) { file_.Set(&LaneConfig::Target, c); }
  // Password in plain text.
  BrokerConfig GetBrokerConfig() { return file_.GetSecret(&LaneConfig::Broker, &BrokerConfig::Password); }
  // Takes the password in plain text and stores it encrypted with a fresh vector.
  void SetBrokerConfig(const BrokerConfig& c) {
    file_.SetSecret(&LaneConfig::Broker, &BrokerConfig::Password, c);
  }

  // Called after every SetApplicationConfig (the shell sets the shot volume from it).
  void OnApplicationConfigChanged(std::function<void(const ApplicationConfig&)> fn);

 private:
  util::ConfigFile<LaneConfig> file_{entity::kAppLane};
  util::Mutex mu_;
  std::function<void(const ApplicationConfig&)> on_app_changed_ GUARDED_BY(mu_);
};

}  // namespace volara::lane::config
