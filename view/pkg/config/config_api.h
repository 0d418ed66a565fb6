#pragma once

// The spectator view's settings, kept in config.toml of the view's data folder. Every set saves the
// file; the broker password is stored encrypted and handed out in plain text.

#include <cstdint>
#include <mutex>
#include <string>

#include "common/entity/entity.h"
#include "common/mqtt/broker_config.h"
#include "common/util/config_file.h"

namespace volara::view::config {

struct ConnectionConfig {
  static constexpr bool kIsRecord = true;
  bool AutoConnectToBroker = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("AutoConnectToBroker", "autoConnectToBroker", s.AutoConnectToBroker);
  }
};

struct ApplicationConfig {
  static constexpr bool kIsRecord = true;
  bool Fullscreen = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Fullscreen", "fullscreen", s.Fullscreen);
  }
};

struct ViewConfig {
  static constexpr bool kIsRecord = true;
  std::string ViewTargets;  // target-number list such as "1-3 5"
  uint64_t ViewRows = 2;
  bool OnlyEventConfigured = false;
  bool FinalBoard = false;  // the final's board instead of the target faces
  // Additive: each tile marks the mean point of impact of the lane's match shots.
  bool ShowMpi = false;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("ViewTargets", "viewTargets", s.ViewTargets);
    v("ViewRows", "viewRows", s.ViewRows);
    v("OnlyEventConfigured", "onlyEventConfigured", s.OnlyEventConfigured);
    v("FinalBoard", "finalBoard", s.FinalBoard);
    v("ShowMpi", "showMpi", s.ShowMpi);
  }
};

using volara::mqtt::BrokerConfig;

// The whole file: one table per record.
struct ViewFileConfig {
  static constexpr bool kIsRecord = true;
  ConnectionConfig Connection;
  ApplicationConfig Application;
  ViewConfig View;
  BrokerConfig Broker;

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Connection", "connectionConfig", s.Connection);
    v("Application", "applicationConfig", s.Application);
    v("View", "viewConfig", s.View);
    v("Broker", "brokerConfig", s.Broker);
  }
};

class ConfigApi {
 public:
  void LoadCoonfig() { file_.Load(); }
  void SaveConfig() { file_.Save(); }

  ConnectionConfig GetConnectionConfig() { return file_.Get(&ViewFileConfig::Connection); }
  void SetConnectionConfig(const ConnectionConfig& c) { file_.Set(&ViewFileConfig::Connection, c); }
  ApplicationConfig GetApplicationConfig() { return file_.Get(&ViewFileConfig::Application); }
  void SetApplicationConfig(const ApplicationConfig& c) { file_.Set(&ViewFileConfig::Application, c); }
  ViewConfig GetViewConfig() { return file_.Get(&ViewFileConfig::View); }
  void SetViewConfig(const ViewConfig& c) { file_.Set(&ViewFileConfig::View, c); }
  // Password in plain text.
  BrokerConfig GetBrokerConfig() { return file_.GetSecret(&ViewFileConfig::Broker, &BrokerConfig::Password); }
  // Takes the password in plain text and stores it encrypted with a fresh vector.
  void SetBrokerConfig(const BrokerConfig& c) {
    file_.SetSecret(&ViewFileConfig::Broker, &BrokerConfig::Password, c);
  }

 private:
  util::ConfigFile<ViewFileConfig> file_{entity::kAppView};
};

}  // namespace volara::view::config
