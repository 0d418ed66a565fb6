/*
 * Carries the view from launch to a live screen. Startup stores the context and desktop and loads
 * the configuration; DomReady then reads those settings to go full screen and connect to the
 * broker, so it has to run after Startup. Bind publishes methods of the same config_ and mqtt_
 * objects under string names, so calls from the front end and the start-up steps work on shared
 * state.
 */
#include "view/app/app.h"

#include "common/util/cipher.h"
#include "common/util/logger.h"
#include "common/util/release.h"
#include "view/pkg/mqtt/mqtt_event.h"

namespace volara::view {

void App::Startup(bus::Context* ctx, platform::Desktop* desktop) {
  ctx_ = ctx;
  desktop_ = desktop;
  // A range may set its own key (VOLARA_CIPHER_KEY); passwords written under one key read only under it.
  if (!util::SetCipherKeyFromEnvironment()) util::SetCipherKey("harbor-quill-07x");
  util::SetReleaseEndpointFromEnvironment();

  mqtt_.SetContext(ctx);

  // Saving straight after loading leaves a file that lists every key, defaults included, even on a
  // first start.
  config_.LoadCoonfig();
  config_.SaveConfig();
}

void App::DomReady() {
  // Without a desktop the full-screen setting is simply passed over.
  if (config_.GetApplicationConfig().Fullscreen && desktop_ != nullptr) desktop_->Fullscreen();

  if (config_.GetConnectionConfig().AutoConnectToBroker) {
    auto b = config_.GetBrokerConfig();  // password decrypted
    // An empty protocol or host, or port 0, skips the automatic connection without an error. User,
    // password and certificate paths are not checked and go on as they are, empty or not.
    if (!b.Protocol.empty() && !b.Host.empty() && b.Port != 0)
      mqtt_.Connect(b.Protocol, b.Host, b.Port, b.User, b.Password, b.CAPath, b.ClientCertPath,
                    b.ClientKeyPath, config_.GetViewConfig().ViewTargets);
  }

  CheckLatestVersion(false);
  VLOG_INFO("Launched app.", {"Version", GetVersion()});
}

std::string VersionText() { return platform::VersionText(kViewVersion); }

std::string App::LoadCertFilePath() { return platform::ChooseCertificateFile(desktop_, ctx_); }

// The bindings receive raw pointers to this App and its two services, so the App must outlive
// every call made through them.
void App::Bind(platform::Bindings& b) {
  BindAppPart(b);
  b.DeclareEvents(mqtt::kEvents);
  b.Bind("main.App.LoadCertFilePath", &App::LoadCertFilePath, this);

  b.Bind("config.ConfigApi.GetConnectionConfig", &config::ConfigApi::GetConnectionConfig, &config_);
  b.Bind("config.ConfigApi.SetConnectionConfig", &config::ConfigApi::SetConnectionConfig, &config_);
  b.Bind("config.ConfigApi.GetApplicationConfig", &config::ConfigApi::GetApplicationConfig, &config_);
  b.Bind("config.ConfigApi.SetApplicationConfig", &config::ConfigApi::SetApplicationConfig, &config_);
  b.Bind("config.ConfigApi.GetViewConfig", &config::ConfigApi::GetViewConfig, &config_);
  b.Bind("config.ConfigApi.SetViewConfig", &config::ConfigApi::SetViewConfig, &config_);
  b.Bind("config.ConfigApi.GetBrokerConfig", &config::ConfigApi::GetBrokerConfig, &config_);
  b.Bind("config.ConfigApi.SetBrokerConfig", &config::ConfigApi::SetBrokerConfig, &config_);
  b.Bind("config.ConfigApi.LoadCoonfig", &config::ConfigApi::LoadCoonfig, &config_);
  b.Bind("config.ConfigApi.SaveConfig", &config::ConfigApi::SaveConfig, &config_);

  b.Bind("mqtt.MqttApi.Connect", &mqtt::MqttApi::Connect, &mqtt_);
  b.Bind("mqtt.MqttApi.Disconnect", &mqtt::MqttApi::Disconnect, &mqtt_);
  b.Bind("mqtt.MqttApi.UpdateSubscribeTargets", &mqtt::MqttApi::UpdateSubscribeTargets, &mqtt_);
  b.Bind("mqtt.MqttApi.GetBrokerStatus", &mqtt::MqttApi::GetBrokerStatus, &mqtt_);
  // The plain name is what callers use; the method behind it is the Later variant, registered with
  // BindLater. GetShotList follows the same pattern.
  b.BindLater("mqtt.MqttApi.GetEventScore", &mqtt::MqttApi::GetEventScoreLater, &mqtt_);
  b.Bind("mqtt.MqttApi.GetFinalBoard", &mqtt::MqttApi::GetFinalBoard, &mqtt_);
  b.BindLater("mqtt.MqttApi.GetShotList", &mqtt::MqttApi::GetShotListLater, &mqtt_);
  b.Bind("mqtt.MqttApi.NewEventScore", &mqtt::MqttApi::NewEventScore, &mqtt_);
  b.Bind("mqtt.MqttApi.NewTargetInfo", &mqtt::MqttApi::NewTargetInfo, &mqtt_);
  b.Bind("mqtt.MqttApi.NewConfirmedShot", &mqtt::MqttApi::NewConfirmedShot, &mqtt_);
  b.Bind("mqtt.MqttApi.NewTrajectory", &mqtt::MqttApi::NewTrajectory, &mqtt_);
}

}  // namespace volara::view
