#pragma once

// The view program's application object: creates the view's services, hands them the context and
// runs the start-up and front-end-ready steps.

#include <string>

#include "common/bus/bus.h"
#include "common/util/computer_info.h"
#include "platform/bindings.h"
#include "platform/desktop.h"
#include "view/pkg/config/config_api.h"
#include "view/pkg/mqtt/mqtt_api.h"

namespace volara::view {

inline constexpr const char* kViewVersion = "1.6.0";

// The version as shown to users and by --version: the version, "/build." and the build revision.
std::string VersionText();

class App {
 public:
  // Window exists, front end loading: context, cipher key, configuration.
  void Startup(bus::Context* ctx, platform::Desktop* desktop);
  // Front end ready: full screen, automatic connection, release check.
  void DomReady();

  // Bound methods of main.App.
  void QuitApp();
  std::string GetVersion();
  std::string GetLicenseJson();
  util::ComputerInfo GetComputerInfo();
  void CheckLatestVersion(bool show_all);
  std::string LoadCertFilePath();

  void Bind(platform::Bindings& b);

  config::ConfigApi& Config() { return config_; }
  mqtt::MqttApi& Mqtt() { return mqtt_; }

 private:
  bus::Context* ctx_ = nullptr;
  platform::Desktop* desktop_ = nullptr;
  config::ConfigApi config_;
  mqtt::MqttApi mqtt_;
};

}  // namespace volara::view
