#pragma once

// The view program's application object: creates the view's services, hands them the context and
// runs the start-up and front-end-ready steps.

#include <string>

#include "common/bus/bus.h"
#include "platform/app_part.h"
#include "platform/bindings.h"
#include "platform/desktop.h"
#include "view/pkg/config/config_api.h"
#include "view/pkg/mqtt/mqtt_api.h"

namespace volara::view {

inline constexpr const char* kViewVersion = "1.6.0";

// The version as shown to users and by --version: the version, "/build." and the build revision.
std::string VersionText();

class App : public platform::AppPart {
 public:
  App() : AppPart({"view", kViewVersion, util::NoticeProgram::kView}) {}

  // Window exists, front end loading: context, cipher key, configuration.
  void Startup(bus::Context* ctx, platform::Desktop* desktop);
  // Front end ready: full screen, automatic connection, release check.
  void DomReady();

  // Bound methods of main.App beside the AppPart's.
  std::string LoadCertFilePath();

  void Bind(platform::Bindings& b);

  config::ConfigApi& Config() { return config_; }
  mqtt::MqttApi& Mqtt() { return mqtt_; }

 private:
  config::ConfigApi config_;
  mqtt::MqttApi mqtt_;
};

}  // namespace volara::view
